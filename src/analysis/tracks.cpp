/*
 * Turns sample spans into per-frame pitch and formant tracks. The tables fix how many samples each
 * span holds around its frame's centre, and from a span come the f0 and formant candidates of one
 * frame. A chain then works in two stages: the f0 path decides voicing and pitch, and each
 * decision goes with that frame's stored formant candidates into the formant tracker. Start a
 * chain before pushing frames, take until false after pushes, and once finished take again until
 * false to drain it.
 */
#include "analysis/tracks.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quelda {

namespace {

// Formant values may be NaN where the tracker has none to give; callers see 0 instead.
float value_or_zero(double v) {
    return std::isnan(v) ? 0.0F : static_cast<float>(v);
}

} // namespace

void make_track_tables(int fs, int L, int N, const track_settings& settings, track_tables& tables,
                       std::optional<vector_path> vectors) {
    if (L < 1 || N < 1) {
        throw std::invalid_argument("tracks: a frame and a window of 1 sample or more");
    }
    tables.f0 = make_f0_tables(fs, settings.f0_min_hz, settings.f0_max_hz);
    if (settings.formant_ceiling_hz > 0) {
        const int one[] = {settings.formant_ceiling_hz};
        make_formant_analysis_tables(fs, one, tables.formants);
    } else {
        make_formant_analysis_tables(fs, default_formant_ceilings, tables.formants);
    }
    // Without a requested path the settings chosen by the table makers stand. A request for wide
    // sums still depends on the processor running AVX2.
    if (vectors) {
        const bool wide = *vectors != vector_path::sse2 && processor_runs(vector_path::avx2);
        tables.f0.wide_sums = wide;
        tables.formants.wide_sums = wide;
    }
    tables.L = L;
    tables.N = N;
    const int W = tables.formants.window_length;
    // The centre lies `before` samples into a span, and both analyses must fit around it. The
    // formant analysis reads W + 1 samples: for W = 5, three before the centre and three from it
    // on.
    tables.before = std::max(tables.f0.before, W / 2 + 1);
    tables.after = std::max(tables.f0.after, W - W / 2);
    // Samples needed past the N / 2 at hand are waited for in whole frames, rounded up. With after
    // = 300, N = 400 and L = 80, short_by is 100 and delay is 2, so delay * L + N / 2 = 360 covers
    // the 300.
    const int short_by = tables.after - N / 2;
    tables.delay = short_by > 0 ? (short_by + L - 1) / L : 0;
    tables.span_length = tables.delay * L + N / 2 + tables.before;
    // ceil(0.25 fs / L) frames, at most max_f0_lookahead.
    const std::int64_t quarter = (static_cast<std::int64_t>(fs) + 4 * L - 1) / (4 * L);
    tables.f0_lookahead = static_cast<int>(std::clamp<std::int64_t>(quarter, 1, max_f0_lookahead));
}

int track_lookahead_frames(const track_tables& tables) {
    // The two waits add up because the formant tracker gets a frame only after the f0 path has
    // decided it.
    return tables.f0_lookahead + formant_lookahead_frames(tables.f0.fs, tables.L);
}

void track_inputs_of(const track_tables& tables, const std::int16_t* span, track_work& work,
                     track_frame_inputs& out) {
    // The span starts early enough for the longer of the two analyses, so each skips the surplus
    // to keep the same centre.
    f0_frame_candidates_of(tables.f0, span + (tables.before - tables.f0.before), work.f0, out.f0);
    // A frame without an f0 candidate is unvoiced on every path: its formants are not needed.
    if (out.f0.count == 0) {
        // Clears whatever an earlier use of out may have left.
        out.formants = formant_candidates{};
        return;
    }
    const int W = tables.formants.window_length;
    const std::int16_t* x = span + (tables.before - (W / 2 + 1));
    analyse_formant_candidates({x, static_cast<std::size_t>(W + 1)}, tables.formants, work.formants,
                               out.formants);
}

void track_inputs_of_group(const track_tables& tables, int count, const std::int16_t* const* spans,
                           track_work& work, track_frame_inputs* const* out) {
    const int W = tables.formants.window_length;
    for (int first = 0; first < count; first += max_formant_group) {
        const int n = count - first < max_formant_group ? count - first : max_formant_group;
        std::array<const std::int16_t*, max_formant_group> x{};
        std::array<formant_candidates*, max_formant_group> formants{};
        // m counts only the frames with an f0 candidate; they are packed to the front of x and
        // formants, so m can be less than n, even 0.
        int m = 0;
        for (int i = first; i < first + n; ++i) {
            track_frame_inputs& o = *out[i];
            f0_frame_candidates_of(tables.f0, spans[i] + (tables.before - tables.f0.before),
                                   work.f0, o.f0);
            // As track_inputs_of: no f0 candidate, no formants.
            if (o.f0.count == 0) {
                o.formants = formant_candidates{};
                continue;
            }
            x[static_cast<std::size_t>(m)] = spans[i] + (tables.before - (W / 2 + 1));
            formants[static_cast<std::size_t>(m)] = &o.formants;
            ++m;
        }
        analyse_formant_group(m, x.data(), tables.formants, work.formant_group, formants.data());
    }
}

void start_track_chain(track_chain& chain, const track_tables& tables) {
    f0_path_start(chain.path, tables.f0, tables.f0_lookahead);
    start_formant_tracker(chain.tracker, tables.formants, tables.L);
    chain.finishing = false;
    chain.decided_first = 0;
    chain.decided_end = 0;
}

void push_track_frame(track_chain& chain, const track_frame_inputs& inputs) {
    // The slot comes from the pushed count before f0_path_push runs. take_track_frame looks the
    // candidates up by f0.frame, so both must number frames alike.
    chain.waiting[static_cast<std::size_t>(chain.path.pushed % f0_ring_frames)] = inputs.formants;
    f0_path_push(chain.path, inputs.f0);
}

void finish_track_chain(track_chain& chain) {
    f0_path_finish(chain.path);
    // The tracker is not finished here, as the f0 path may still hold decisions it has to receive.
    chain.finishing = true;
}

bool take_track_frame(track_chain& chain, frame_tracks& out) {
    for (;;) {
        formant_track_value formants;
        // Finished formant frames are taken before more decisions are fed in. They come out in the
        // order pushed, so the oldest entry of decided belongs to this frame; decisions awaiting
        // formants must not exceed formant_ring_size.
        if (take_formant_frame(chain.tracker, formants)) {
            const f0_track_value& f0 =
                chain.decided[static_cast<std::size_t>(chain.decided_first % formant_ring_size)];
            ++chain.decided_first;
            out = frame_tracks{};
            out.has_tracks = true;
            out.voiced = f0.voiced;
            out.f0_hz = f0.voiced ? static_cast<float>(f0.f0_hz) : 0.0F;
            out.voicing_strength = static_cast<float>(f0.strength);
            for (std::size_t k = 0; k < frame_tracks::formant_count; ++k) {
                out.formant_hz[k] = value_or_zero(formants.frequency[k]);
                out.formant_bandwidth[k] = value_or_zero(formants.bandwidth[k]);
            }
            return true;
        }
        f0_track_value f0;
        if (f0_path_take(chain.path, f0)) {
            chain.decided[static_cast<std::size_t>(chain.decided_end % formant_ring_size)] = f0;
            ++chain.decided_end;
            // Every frame's candidates: one next to a voiced run may be measured too.
            push_formant_frame(chain.tracker,
                               chain.waiting[static_cast<std::size_t>(f0.frame % f0_ring_frames)],
                               f0.voiced, f0.voiced ? f0.f0_hz : 0.0);
            continue;
        }
        // Reached only when the f0 path has nothing more to give, so the tracker has seen every
        // decision. The finished test lets this happen once, after which the loop drains the
        // tracker and ends.
        if (chain.finishing && !chain.tracker.finished) {
            finish_formant_tracker(chain.tracker);
            continue;
        }
        // Either more frames must be pushed or, after finish_track_chain, the chain is empty.
        return false;
    }
}

} // namespace quelda
