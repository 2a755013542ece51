/*
 * Turns frames of 16-bit samples into pitch, voicing and formant values. The steps up to the
 * predictor and the pitch are shared; the single-frame path then finds formants at once, while the
 * group path stores each predictor and solves them together. Both work through one analysis_state,
 * whose work arrays are overwritten frame by frame, so anything needed later has to be copied out
 * first. The lag range is also kept there after the first frame, so a state belongs to one
 * analysis condition.
 */
#include "analysis/analyse_frame.hpp"

#include <algorithm>

namespace quelda {

lag_range pitch_lag_range(int fs, int min_pitch, int max_pitch) {
    // The highest pitch gives the shortest lag. Adding 0.5 before the truncating cast rounds
    // positive values: at fs 16000, pitches 60 to 400 give lags 40 to 267 (266.67 + 0.5, cut).
    return {static_cast<std::int16_t>(static_cast<double>(fs) / max_pitch + 0.5),
            static_cast<std::int16_t>(static_cast<double>(fs) / min_pitch + 0.5)};
}

namespace {

// Everything before the formants: leaves the predictor in state.lpc.predictor and fills
// pitch, C_MAX and k1 of result.
void analyse_up_to_predictor(const std::int16_t* buffer, const analysis_condition& condition,
                             analysis_state& state, frame_result& result) {
    const int N = condition.window_length;
    const int fs = condition.sampling_frequency;
    const int p = condition.lpc_order;
    // Runs once per state: a later call with another sampling frequency, pitch range or order
    // would still use the first lags and correlation length.
    if (!state.lag_range_built) {
        const lag_range range = pitch_lag_range(fs, condition.min_pitch, condition.max_pitch);
        state.lag_min = range.lag_min;
        state.lag_max = range.lag_max;
        state.correlation_length = state.lag_max + p + 2;
        state.lag_range_built = true;
    }
    lpc_work& lpc = state.lpc;
    apply_hamming_window(buffer, N, state.tables, lpc.windowed_frame.data());
    normalised_autocorrelation(lpc.windowed_frame.data(), N, state.correlation_length,
                               lpc.rho.data(), state.vectors);
    // The weighted values go to rho_lw, leaving rho intact for the pitch search below.
    apply_lag_window(fs, lag_window_bandwidth, state.tables, lpc.rho.data(), p, lpc.rho_lw.data());
    state.vvv = levinson_durbin(lpc.rho_lw.data(), p, lpc.predictor.data(), lpc.reflection.data());
    result.k1 = p > 0 ? lpc.reflection[0] : 0.0F;

    const pitch_peak peak =
        pitch_search(p, state.lag_min, state.lag_max, lpc.predictor.data(), lpc.rho.data(),
                     state.tables.ww.data(), state.vvv, state.pitch, state.vectors);
    result.C_MAX = peak.C_MAX;
    const int voiced_lag =
        voicing_decision(result.k1, result.C_MAX, peak.lag, condition.voicing_threshold);
    // Kept apart from the pitch, because an unvoiced frame reports min_pitch and a voiced one can
    // report the same number.
    state.voiced_lag = voiced_lag;

    if (voiced_lag == 0) {
        result.pitch = condition.min_pitch;
    } else {
        result.pitch = static_cast<std::int16_t>(static_cast<double>(fs) / voiced_lag + 0.5);
    }
}

} // namespace

std::int16_t analyse_frame(const std::int16_t* buffer, const analysis_condition& condition,
                           analysis_state& state, frame_result& result) {
    analyse_up_to_predictor(buffer, condition, state, result);
    const int p = condition.lpc_order;
    state.not_converged = !find_formants(
        p, state.lpc.predictor.data(), result.formant_frequency.data(),
        result.formant_bandwidth.data(), condition.sampling_frequency, state.formants);
    return result.pitch;
}

int analyse_frames(const std::int16_t* const* buffers, int count,
                   const analysis_condition& condition, analysis_state& state,
                   frame_record* const* records, std::exception_ptr& failure) {
    if (count > max_group_frames) {
        // More than one group's storage: a group at a time, up to the first failure.
        int analysed = 0;
        while (analysed < count) {
            const int size = std::min(max_group_frames, count - analysed);
            const int done = analyse_frames(buffers + analysed, size, condition, state,
                                            records + analysed, failure);
            analysed += done;
            // A short group means a frame threw. Stopping here also preserves failure, which the
            // next group's call would reset to null.
            if (done < size) {
                break;
            }
        }
        return analysed;
    }
    const int p = condition.lpc_order;
    failure = nullptr;
    int analysed = 0;
    for (; analysed < count; ++analysed) {
        // Catching here instead of letting the exception pass lets the frames already prepared
        // still get their formants below.
        try {
            analyse_up_to_predictor(buffers[analysed], condition, state, records[analysed]->result);
        } catch (...) {
            failure = std::current_exception();
            break;
        }
        records[analysed]->voiced = state.voiced_lag != 0;
        // The next frame overwrites state.lpc.predictor, so its p + 1 coefficients are saved in
        // this frame's own slot, widened to double.
        std::array<double, max_degree + 1>& a = state.group.coefficients[analysed];
        for (int i = 0; i <= p; ++i) {
            a[i] = state.lpc.predictor[i];
        }
    }
    // Only the first analysed entries are set.
    float* freq[max_group_frames];
    float* bw[max_group_frames];
    for (int f = 0; f < analysed; ++f) {
        freq[f] = records[f]->result.formant_frequency.data();
        bw[f] = records[f]->result.formant_bandwidth.data();
    }
    find_group_formants(p, analysed, freq, bw, condition.sampling_frequency, state.group,
                        state.vectors);
    for (int f = 0; f < analysed; ++f) {
        records[f]->converged = state.group.converged[f];
    }
    // With no frame analysed, the flag keeps its earlier value.
    if (analysed > 0) {
        state.not_converged = !state.group.converged[analysed - 1];
    }
    return analysed;
}

void clear_frame_values(const analysis_condition& condition, frame_result& result) {
    result.pitch = 0;
    result.C_MAX = 0.0F;
    result.k1 = 0.0F;
    // One formant per pair of predictor orders: order 10 clears entries 0 to 4, and an odd order
    // rounds down.
    for (int i = 0; i < condition.lpc_order / 2; ++i) {
        result.formant_frequency[i] = 0.0F;
        result.formant_bandwidth[i] = 0.0F;
    }
}

} // namespace quelda
