#include "input/audio_source.hpp"

#include "input/standard_error_muted.hpp"
#include "quelda/error.hpp"
#include "quelda/signals_blocked.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <numeric>
#include <sndfile.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quelda {

namespace {

inline constexpr std::size_t block_frames = 4096;

bool is_float_codec(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

// Float data on the 16-bit scale, with what has no place on it made harmless before it
// reaches the resampler: NaN gives 0, and values beyond a billion (clipped in the end
// anyway) are held there.
double float_sample(double v) {
    if (std::isnan(v)) {
        return 0.0;
    }
    return std::clamp(v * 32768.0, -1e9, 1e9);
}

// The one rounding: halves upward, then the 16-bit range.
std::int16_t to_sample(double m) {
    if (std::isnan(m)) {
        return 0;
    }
    return static_cast<std::int16_t>(std::clamp(std::floor(m + 0.5), -32768.0, 32767.0));
}

// m of n frames into mono: the channel asked for (from 1), or the mean of all C channels;
// ints (integer data) or doubles (float data) as read.
void mix(const int* ints, const double* doubles, std::size_t n, std::size_t C, int channel,
         double* mono) {
    const std::size_t pick = static_cast<std::size_t>(channel - 1);
    for (std::size_t f = 0; f < n; ++f) {
        double m = 0.0;
        if (ints == nullptr) {
            const double* x = &doubles[f * C];
            if (channel > 0) {
                m = float_sample(x[pick]);
            } else {
                double sum = 0.0;
                for (std::size_t c = 0; c < C; ++c) {
                    sum += float_sample(x[c]);
                }
                m = sum / static_cast<double>(C);
            }
        } else {
            const int* x = &ints[f * C];
            if (channel > 0) {
                m = x[pick] / 65536.0;
            } else {
                // The sum of the ints is exact; the mean rounds once.
                std::int64_t sum = 0;
                for (std::size_t c = 0; c < C; ++c) {
                    sum += x[c];
                }
                m = static_cast<double>(sum) / 65536.0 / static_cast<double>(C);
            }
        }
        mono[f] = m;
    }
}

// Pieces of about 2^18 frames (6 s at 44.1 kHz): long enough that the warm-up costs little,
// short enough that 8 jobs share an hour evenly.
inline constexpr std::int64_t piece_frames = std::int64_t{1} << 18;
// The warm-up: the resampler's filter reaches a few hundred samples of either rate either
// side of a sample (under 900 frames of a 44.1 kHz file going to 10 kHz); 1024 of the
// greater spacing is ample, and whether it meets the unbroken stream is checked for each rate
// pair before it is used.
inline constexpr std::int64_t warm_up_samples = 1024;
// Samples a piece writes to the store at a time.
inline constexpr std::size_t store_block = std::size_t{1} << 14;
// Behind the frames, the reads take the samples of one stream 2^17 at a time (13 s at 10 kHz).
inline constexpr std::int64_t stream_stretch = std::int64_t{1} << 17;

} // namespace

void audio_source::closer::operator()(sf_private_tag* file) const {
    sf_close(file);
}

audio_source::audio_source(const std::string& name, container expected,
                           const input_options& options)
    : name_(name), expected_(expected), options_(options) {
    open_file();
    if (options_.channel > channels_) {
        throw fatal_error(fatal_error::cause::open,
                          "** Error to open " + name_ + ": --channel " +
                              std::to_string(options_.channel) + " asked, the file has " +
                              std::to_string(channels_) +
                              (channels_ == 1 ? " channel **" : " channels **"));
    }
    ints_.resize(float_data_ ? 0 : block_frames * static_cast<std::size_t>(channels_));
    doubles_.resize(float_data_ ? block_frames * static_cast<std::size_t>(channels_) : 0);
    mono_.resize(block_frames);
    ready_.resize(block_frames);
    resampled_.resize(block_frames);
}

void audio_source::open_file() {
    SF_INFO info{};
    std::unique_ptr<sf_private_tag, closer> file;
    {
        const standard_error_muted quiet(true);
        file.reset(sf_open(name_.c_str(), SFM_READ, &info));
    }
    const bool again = format_ != 0;
    if (!file) {
        if (again) {
            throw fatal_error(fatal_error::cause::reopen, "** Error to re-open " + name_ + " **");
        }
        throw fatal_error(fatal_error::cause::open,
                          "** Error to open " + name_ + ": libsndfile cannot read it as " +
                              container_name(expected_) + ": " + sf_strerror(nullptr) + " **");
    }
    if (again) {
        // The second pass must read the file the first pass read.
        if (info.format != format_ || info.samplerate != rate_hz_ || info.channels != channels_) {
            throw fatal_error(fatal_error::cause::reopen, "** Error to re-open " + name_ + " **");
        }
        file_ = std::move(file);
        return;
    }
    if (!opened_as(expected_, info.format)) {
        throw fatal_error(fatal_error::cause::open,
                          "** Error to open " + name_ + ": it begins like a " +
                              container_name(expected_) + " file but is not one **");
    }
    if (info.samplerate < min_file_rate_hz || info.samplerate > max_file_rate_hz) {
        throw fatal_error(fatal_error::cause::open,
                          "** Error to open " + name_ + ": its rate of " +
                              std::to_string(info.samplerate) + " Hz is outside " +
                              std::to_string(min_file_rate_hz) + " to " +
                              std::to_string(max_file_rate_hz) + " Hz **");
    }
    if (info.channels < 1) {
        throw fatal_error(fatal_error::cause::open,
                          "** Error to open " + name_ + ": it has no channels **");
    }
    // libsndfile takes a data length that the file cannot hold as far as the file goes,
    // and says so only in its log.
    std::string log(16384, '\0');
    sf_command(file.get(), SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    header_overstated_ = log.find("(should be") != std::string::npos;
    format_ = info.format;
    rate_hz_ = info.samplerate;
    channels_ = info.channels;
    header_frames_ = info.frames == SF_COUNT_MAX ? -1 : info.frames;
    float_data_ = is_float_codec(info.format);
    mpeg_ = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG;
    file_ = std::move(file);
}

void audio_source::rewind() {
    file_.reset();
    open_file();
    if (resampler_) {
        resampler_->restart();
    }
    mono_at_ = mono_count_ = 0;
    ready_at_ = ready_count_ = 0;
    input_ended_ = flushed_ = data_ended_ = false;
    decoded_frames_ = 0;
    decode_error_.clear();
}

// The next block of the file, mixed to one channel, into mono_; false at the end of the
// file (or at a read that failed, which ends the data as the end of the file does).
bool audio_source::decode_block() {
    const std::size_t C = static_cast<std::size_t>(channels_);
    sf_count_t got = 0;
    {
        const standard_error_muted quiet(mpeg_);
        got = float_data_ ? sf_readf_double(file_.get(), doubles_.data(), block_frames)
                          : sf_readf_int(file_.get(), ints_.data(), block_frames);
    }
    if (got <= 0) {
        if (sf_error(file_.get()) != SF_ERR_NO_ERROR) {
            decode_error_ = sf_strerror(file_.get());
        }
        return false;
    }
    const std::size_t n = static_cast<std::size_t>(got);
    decoded_frames_ += got;
    mix(float_data_ ? nullptr : ints_.data(), float_data_ ? doubles_.data() : nullptr, n, C,
        options_.channel, mono_.data());
    mono_at_ = 0;
    mono_count_ = n;
    return true;
}

// The next samples at the analysis rate into ready_; false when there are no more.
bool audio_source::produce() {
    ready_at_ = ready_count_ = 0;
    for (;;) {
        if (mono_at_ < mono_count_) {
            if (!resampler_) {
                for (std::size_t i = 0; i < mono_count_; ++i) {
                    ready_[i] = to_sample(mono_[i]);
                }
                ready_count_ = mono_count_;
                mono_at_ = mono_count_;
                return true;
            }
            std::size_t consumed = 0;
            const std::size_t made =
                resampler_->process(mono_.data() + mono_at_, mono_count_ - mono_at_, consumed,
                                    resampled_.data(), resampled_.size());
            mono_at_ += consumed;
            if (made > 0) {
                for (std::size_t i = 0; i < made; ++i) {
                    ready_[i] = to_sample(resampled_[i]);
                }
                ready_count_ = made;
                return true;
            }
            if (consumed == 0) {
                throw fatal_error(fatal_error::cause::read,
                                  "** Error to read " + name_ + ": the resampler stalled **");
            }
            continue;
        }
        if (!input_ended_) {
            if (!decode_block()) {
                input_ended_ = true;
            }
            continue;
        }
        if (resampler_ && !flushed_) {
            std::size_t consumed = 0;
            const std::size_t made =
                resampler_->process(nullptr, 0, consumed, resampled_.data(), resampled_.size());
            if (made == 0) {
                flushed_ = true;
                return false;
            }
            for (std::size_t i = 0; i < made; ++i) {
                ready_[i] = to_sample(resampled_[i]);
            }
            ready_count_ = made;
            return true;
        }
        return false;
    }
}

// Up to n samples into out; fewer only at the end of the data.
std::size_t audio_source::pull(std::int16_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (ready_at_ == ready_count_ && !produce()) {
            break;
        }
        const std::size_t take = std::min(n - done, ready_count_ - ready_at_);
        std::copy_n(ready_.data() + ready_at_, take, out + done);
        ready_at_ += take;
        done += take;
    }
    return done;
}

audio_source::piece_plan audio_source::plan_pieces(std::int64_t frames, int from_hz, int to_hz) {
    piece_plan plan;
    plan.frames = frames;
    plan.resampled = from_hz != to_hz;
    if (plan.resampled) {
        // A piece starts where a sample of the file and one at the analysis rate fall at one
        // instant, so that its samples are those of the unbroken stream's grid.
        const std::int64_t g = std::gcd(from_hz, to_hz);
        plan.period_in = from_hz / g;
        plan.period_out = to_hz / g;
    }
    const auto whole_periods = [&](std::int64_t n) {
        return std::max<std::int64_t>(1, (n + plan.period_in - 1) / plan.period_in) *
               plan.period_in;
    };
    plan.length = whole_periods(piece_frames);
    if (plan.resampled) {
        const std::int64_t spacing = (from_hz + to_hz - 1) / to_hz; // file frames per sample
        plan.lead = whole_periods(warm_up_samples * std::max<std::int64_t>(1, spacing));
    }
    return plan;
}

namespace {

// A fixed noise, sample i of it on its own: a resampler can start anywhere in it.
double probe_noise(std::int64_t i) {
    std::uint64_t z = static_cast<std::uint64_t>(i) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    return static_cast<double>(static_cast<std::int32_t>(z >> 48) - 32768) * 0.6;
}

// A fresh resampler fed the noise from start to stop, without the end of the input: the
// samples it makes whose indices on the unbroken stream's grid (its own plus offset) fall in
// [a, a + window) or [b, b + window), in order.
std::vector<double> probe_samples(int from_hz, int to_hz, std::int64_t start, std::int64_t stop,
                                  std::int64_t offset, std::int64_t a, std::int64_t b,
                                  std::int64_t window) {
    const std::int64_t to = b + window;
    resampler r(from_hz, to_hz, "(a probe)");
    std::vector<double> kept;
    std::vector<double> x(block_frames);
    std::vector<double> y(block_frames);
    std::int64_t index = offset;
    for (std::int64_t at = start; at < stop && index < to;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(block_frames, stop - at));
        for (std::size_t i = 0; i < n; ++i) {
            x[i] = probe_noise(at + static_cast<std::int64_t>(i));
        }
        std::size_t fed = 0;
        while (fed < n) {
            std::size_t consumed = 0;
            const std::size_t made = r.process(&x[fed], n - fed, consumed, y.data(), y.size());
            if (made == 0 && consumed == 0) {
                return kept;
            }
            fed += consumed;
            for (std::size_t i = 0; i < made; ++i, ++index) {
                if ((index >= a && index < a + window) || (index >= b && index < to)) {
                    kept.push_back(y[i]);
                }
            }
        }
        at += static_cast<std::int64_t>(n);
    }
    return kept;
}

} // namespace

// libsoxr steps through the file at the ratio of the rates as it holds it; for most pairs a
// resampler started at a piece's warm-up then meets the unbroken stream's grid to the last
// bits of a double, but where it holds the ratio only roughly (pairs whose exact period is
// thousands of samples, such as 3001 to 10000 Hz) its samples drift by up to a sample's size.
// So the ends of the second piece of a fixed noise are compared with the unbroken stream's:
// the rate pair is cut in pieces only when no sample differs by more than 1e-4 (the pairs
// that meet differ by about 1e-11, rarely 1e-5).
bool audio_source::pieces_meet_unbroken(int from_hz, int to_hz) {
    const piece_plan plan =
        plan_pieces(std::numeric_limits<std::int64_t>::max() / 4, from_hz, to_hz);
    if (plan.period_in > 4096) {
        return false; // such pairs were never found to meet
    }
    const std::int64_t start = plan.length - plan.lead;
    const std::int64_t stop = 2 * plan.length + 4 * plan.lead; // past the resampler's delay
    const std::int64_t offset = start / plan.period_in * plan.period_out;
    constexpr std::int64_t window = 4096;
    const std::int64_t a = plan.first_out(1);
    const std::int64_t b = plan.first_out(2) - window;
    const std::vector<double> whole = probe_samples(from_hz, to_hz, 0, stop, 0, a, b, window);
    const std::vector<double> piece =
        probe_samples(from_hz, to_hz, start, stop, offset, a, b, window);
    if (whole.size() != static_cast<std::size_t>(2 * window) || piece.size() != whole.size()) {
        return false;
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (!(std::abs(whole[i] - piece[i]) <= 1e-4)) {
            return false;
        }
    }
    return true;
}

bool audio_source::splittable(int analysis_rate_hz) const {
    if (header_frames_ <= 0 || mpeg_) {
        return false;
    }
    // Some containers say they cannot seek (XI).
    if (sf_seek(file_.get(), std::min(header_frames_ - 1, piece_frames), SEEK_SET) < 0 ||
        sf_seek(file_.get(), 0, SEEK_SET) != 0) {
        return false;
    }
    if (rate_hz_ != analysis_rate_hz &&
        plan_pieces(header_frames_, rate_hz_, analysis_rate_hz).count() > 1 &&
        !pieces_meet_unbroken(rate_hz_, analysis_rate_hz)) {
        return false;
    }
    switch (format_ & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return false;
    default:
        return true;
    }
}

audio_source::file_identity audio_source::identity() const {
    file_identity id;
    struct stat info {};
    if (stat(name_.c_str(), &info) == 0) {
        id.known = true;
        id.device = static_cast<unsigned long long>(info.st_dev);
        id.inode = static_cast<unsigned long long>(info.st_ino);
        id.size = static_cast<long long>(info.st_size);
        id.seconds = static_cast<long long>(info.st_mtim.tv_sec);
        id.nanoseconds = static_cast<long long>(info.st_mtim.tv_nsec);
    }
    return id;
}

// The decode on threads of its own: the pieces side by side, or the one stream ahead of the
// reads. The threads meet the reads through the lock; they stop at once when asked.
struct audio_source::decode_threads {
    std::mutex mutex;
    std::condition_variable changed; // a piece done, a block stored, a thread ended
    int running = 0;                 // threads not yet ended
    // Pieces.
    std::vector<piece_outcome> outcomes;
    std::vector<char> done;
    std::int64_t pieces_done = 0;
    std::atomic<std::int64_t> next{0};
    // The first piece found not whole: none after it is needed.
    std::atomic<std::int64_t> first_failed{std::numeric_limits<std::int64_t>::max()};
    // One stream.
    std::int64_t stored = 0;   // samples in the store
    bool ended = false;        // no more samples will be stored
    bool store_failed = false; // the store refused the block in unstored_
    std::exception_ptr thrown;

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;

    // Runs body(on_caller) on n workers, each a thread of its own with every signal blocked,
    // so that Ctrl+C reaches the run's own thread. When the caller would wait for them anyway
    // (caller_waits), it is the first worker itself and returns once its body has: one worker
    // is then no thread at all (an emulated processor may run no second thread).
    template <class Body> void start(int n, const Body& body, bool caller_waits = false) {
        const int own = caller_waits ? n - 1 : n;
        {
            const std::lock_guard lock(mutex);
            running += n;
        }
        int started = 0;
        try {
            const signals_blocked blocked;
            for (; started < own; ++started) {
                threads.emplace_back(body, false);
            }
        } catch (...) {
            const std::lock_guard lock(mutex);
            running -= n - started;
            throw;
        }
        if (own < n) {
            body(true);
        }
    }
    void join() {
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    }
    ~decode_threads() {
        stop = true;
        join();
    }
};

audio_source::~audio_source() = default;

// Piece k of the plan to sink (its samples in order, each block with the index of its first
// sample): decoded from its warm-up on a file of its own, mixed, resampled, rounded. Not
// whole when the file does not give the frames its header gives (what decoded is then made,
// flushed as at the end of the file), when the sink refused, or when stop was set.
void audio_source::decode_piece(const piece_plan& plan, std::int64_t k, int analysis_rate_hz,
                                const piece_sink& sink, piece_outcome& outcome,
                                const std::atomic<bool>* stop) const {
    outcome = {};
    outcome.whole = false;
    SF_INFO info{};
    std::unique_ptr<sf_private_tag, closer> file;
    {
        // A piece is never MPEG audio, and behind the frames the run's notes may be written
        // meanwhile: standard error is muted only while the pre-scan waits.
        const standard_error_muted quiet(!behind_);
        file.reset(sf_open(name_.c_str(), SFM_READ, &info));
    }
    const bool last = k == plan.count() - 1;
    const std::int64_t begin = k * plan.length;
    const std::int64_t start = std::max<std::int64_t>(0, begin - plan.lead);
    outcome.decoded_to = start;
    if (!file || info.format != format_ || info.samplerate != rate_hz_ ||
        info.channels != channels_ || info.frames != header_frames_) {
        return;
    }
    // Never past the header's frames; the last piece reads to them and flushes.
    std::int64_t stop_at =
        plan.resampled || last ? plan.frames : std::min(plan.frames, begin + plan.length);
    const std::int64_t wanted =
        last ? std::numeric_limits<std::int64_t>::max() : plan.first_out(k + 1) - plan.first_out(k);
    if (sf_seek(file.get(), start, SEEK_SET) != start) {
        outcome.error = sf_error(file.get()) != SF_ERR_NO_ERROR ? sf_strerror(file.get()) : "";
        return;
    }
    std::optional<resampler> rate_changer;
    if (plan.resampled) {
        rate_changer.emplace(rate_hz_, analysis_rate_hz, name_);
    }
    std::int64_t skip = plan.first_out(k) - start / plan.period_in * plan.period_out;
    const std::size_t C = static_cast<std::size_t>(channels_);
    std::vector<int> ints(float_data_ ? 0 : block_frames * C);
    std::vector<double> doubles(float_data_ ? block_frames * C : 0);
    std::vector<double> mono(block_frames);
    std::vector<double> resampled(plan.resampled ? block_frames : 0);
    std::vector<std::int16_t> out(store_block);
    std::size_t out_count = 0;
    std::int64_t made = 0;
    std::int32_t hi = 0;
    std::int32_t lo = 0;
    bool stored = true;
    const std::int64_t first = plan.first_out(k);
    const auto flush_out = [&] {
        if (out_count > 0) {
            stored = stored && sink(first + made - static_cast<std::int64_t>(out_count), out.data(),
                                    out_count);
            out_count = 0;
        }
    };
    // Takes what the resampler made, past the warm-up and up to the piece's end.
    const auto take = [&](const double* y, std::size_t n) {
        for (std::size_t i = 0; i < n && made < wanted; ++i) {
            if (skip > 0) {
                --skip;
                continue;
            }
            const std::int16_t x = to_sample(y[i]);
            hi = std::max<std::int32_t>(hi, x);
            lo = std::min<std::int32_t>(lo, x);
            out[out_count++] = x;
            ++made;
            if (out_count == out.size()) {
                flush_out();
            }
        }
    };
    std::int64_t at = start;
    bool cut = false;
    while (made < wanted) {
        if (stop != nullptr && stop->load(std::memory_order_relaxed)) {
            return;
        }
        if (at < stop_at) {
            const sf_count_t n = static_cast<sf_count_t>(
                std::min<std::int64_t>(static_cast<std::int64_t>(block_frames), stop_at - at));
            const sf_count_t got =
                std::max<sf_count_t>(0, float_data_ ? sf_readf_double(file.get(), doubles.data(), n)
                                                    : sf_readf_int(file.get(), ints.data(), n));
            if (got != n || sf_error(file.get()) != SF_ERR_NO_ERROR) {
                // The file gives less than its header says: what came is the last.
                cut = true;
                if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
                    outcome.error = sf_strerror(file.get());
                }
                stop_at = at + got;
            }
            at += got;
            const std::size_t frames = static_cast<std::size_t>(got);
            mix(float_data_ ? nullptr : ints.data(), float_data_ ? doubles.data() : nullptr, frames,
                C, options_.channel, mono.data());
            if (!rate_changer) {
                take(mono.data(), frames);
                if (cut) {
                    break;
                }
                continue;
            }
            std::size_t fed = 0;
            while (fed < frames && made < wanted) {
                std::size_t consumed = 0;
                const std::size_t y = rate_changer->process(&mono[fed], frames - fed, consumed,
                                                            resampled.data(), resampled.size());
                if (y == 0 && consumed == 0) {
                    throw fatal_error(fatal_error::cause::read,
                                      "** Error to read " + name_ + ": the resampler stalled **");
                }
                fed += consumed;
                take(resampled.data(), y);
            }
            continue;
        }
        if (!rate_changer) {
            break;
        }
        // The end of the file (or of what it gave): what the resampler still holds.
        std::size_t consumed = 0;
        const std::size_t y =
            rate_changer->process(nullptr, 0, consumed, resampled.data(), resampled.size());
        if (y == 0) {
            break;
        }
        take(resampled.data(), y);
    }
    flush_out();
    outcome.stored = stored;
    outcome.whole = !cut && (last || made == wanted);
    outcome.hi = hi;
    outcome.lo = lo;
    outcome.made = made;
    outcome.decoded_to = at;
}

// The pieces on up to jobs threads of their own, each taking the next piece not yet taken,
// into the store when there is one.
void audio_source::start_pieces(int analysis_rate_hz) {
    threads_ = std::make_unique<decode_threads>();
    decode_threads& d = *threads_;
    const std::int64_t count = plan_.count();
    d.outcomes.resize(static_cast<std::size_t>(count));
    d.done.assign(static_cast<std::size_t>(count), 0);
    const auto body = [this, &d, count, analysis_rate_hz](bool on_caller) {
        const piece_sink sink = [this](std::int64_t at, const std::int16_t* x, std::size_t n) {
            return !store_ || store_->write(at, x, n);
        };
        for (;;) {
            const std::int64_t k = d.next.fetch_add(1);
            if (k >= count || k > d.first_failed.load() || d.stop.load()) {
                break;
            }
            piece_outcome outcome;
            try {
                decode_piece(plan_, k, analysis_rate_hz, sink, outcome, &d.stop);
            } catch (...) {
                outcome.whole = false;
                outcome.thrown = std::current_exception();
            }
            if (!outcome.whole) {
                std::int64_t failed = d.first_failed.load();
                while (k < failed && !d.first_failed.compare_exchange_weak(failed, k)) {
                }
            }
            std::int64_t pieces_done = 0;
            {
                const std::lock_guard lock(d.mutex);
                d.outcomes[static_cast<std::size_t>(k)] = std::move(outcome);
                d.done[static_cast<std::size_t>(k)] = 1;
                pieces_done = ++d.pieces_done;
                d.changed.notify_all();
            }
            if (on_caller) {
                show_scan_progress(pieces_done);
            }
        }
        const std::lock_guard lock(d.mutex);
        --d.running;
        d.changed.notify_all();
    };
    const int n = static_cast<int>(std::min<std::int64_t>(std::max(decode_.jobs, 1), count));
    // The pre-scan waits for every piece: the run's own thread decodes pieces too.
    d.start(n, body, !behind_);
}

// The pre-scan's progress, once pieces_done pieces are decoded.
void audio_source::show_scan_progress(std::int64_t pieces_done) const {
    if (decode_.progress) {
        const std::int64_t done = std::min(pieces_done * plan_.length, header_frames_);
        decode_.progress(static_cast<double>(done) / rate_hz_,
                         static_cast<double>(header_frames_) / rate_hz_);
    }
}

// The pre-scan of the pieces: waits for them all, then the counts and the peak of the samples
// up to the first piece not whole; the reads then take the store, and decode again from the
// first piece that the store did not take.
std::optional<speech_scan> audio_source::scan_pieces() {
    decode_threads& d = *threads_;
    {
        std::unique_lock lock(d.mutex);
        while (d.running > 0) {
            const std::int64_t pieces_done = d.pieces_done;
            lock.unlock();
            show_scan_progress(pieces_done);
            lock.lock();
            d.changed.wait_for(lock, std::chrono::milliseconds(100));
        }
    }
    d.join();
    const std::int64_t count = plan_.count();
    std::int64_t end = 0;
    while (end < count && d.outcomes[static_cast<std::size_t>(end)].whole) {
        ++end;
    }
    const std::int64_t last = std::min(end, count - 1);
    const piece_outcome& ending = d.outcomes[static_cast<std::size_t>(last)];
    if (ending.thrown) {
        std::rethrow_exception(ending.thrown);
    }
    std::int32_t hi = 0;
    std::int32_t lo = 0;
    std::int64_t unstored = -1;
    for (std::int64_t k = 0; k <= last; ++k) {
        const piece_outcome& outcome = d.outcomes[static_cast<std::size_t>(k)];
        hi = std::max(hi, outcome.hi);
        lo = std::min(lo, outcome.lo);
        if (unstored < 0 && !outcome.stored) {
            unstored = k;
        }
    }
    speech_scan scan;
    scan.sample_count = plan_.first_out(last) + ending.made;
    scan.peak_magnitude = std::max(hi, -lo);
    end_piece_ = end < count ? end : -1;
    decoded_frames_ = end < count ? ending.decoded_to : header_frames_;
    decode_error_ = end < count ? ending.error : "";
    threads_.reset();
    if (store_ && unstored < 0) {
        store_->start_reading(scan.sample_count);
    } else {
        // The reads decode again from the first piece not stored.
        next_piece_ = std::max<std::int64_t>(unstored, 0);
        piecewise_ = true;
        if (store_) {
            store_->start_reading(plan_.first_out(next_piece_));
        }
    }
    return scan;
}

// Behind the frames: the one stream on a thread of its own, into the store, block by block.
void audio_source::start_stream() {
    threads_ = std::make_unique<decode_threads>();
    decode_threads& d = *threads_;
    const auto body = [this, &d](bool) {
        std::vector<std::int16_t> block(store_block);
        std::int64_t at = 0;
        try {
            while (!d.stop.load()) {
                const std::size_t got = pull(block.data(), block.size());
                if (got > 0 && !store_->write(at, block.data(), got)) {
                    unstored_.assign(block.begin(), block.begin() + static_cast<long>(got));
                    const std::lock_guard lock(d.mutex);
                    d.store_failed = true;
                    break;
                }
                at += static_cast<std::int64_t>(got);
                {
                    const std::lock_guard lock(d.mutex);
                    d.stored = at;
                }
                d.changed.notify_all();
                if (got < block.size()) {
                    break;
                }
            }
        } catch (...) {
            const std::lock_guard lock(d.mutex);
            d.thrown = std::current_exception();
        }
        const std::lock_guard lock(d.mutex);
        d.ended = true;
        --d.running;
        d.changed.notify_all();
    };
    d.start(1, body);
}

// Behind the frames: waits until the decode has given the reads more of the store, or has
// ended, and lets the reads take it.
void audio_source::take_decoded() {
    decode_threads& d = *threads_;
    std::unique_lock lock(d.mutex);
    for (;;) {
        bool moved = false;
        if (pieces_) {
            const std::int64_t count = plan_.count();
            while (ready_pieces_ < count && d.done[static_cast<std::size_t>(ready_pieces_)]) {
                const std::int64_t k = ready_pieces_;
                piece_outcome& outcome = d.outcomes[static_cast<std::size_t>(k)];
                moved = true;
                if (!outcome.stored) {
                    // A full disk: the reads decode from this piece on themselves.
                    piecewise_ = true;
                    next_piece_ = k;
                    readable_all_ = true;
                    d.stop = true;
                    break;
                }
                if (!outcome.whole) {
                    readable_ = plan_.first_out(k) + outcome.made;
                    readable_all_ = true;
                    decoded_frames_ = outcome.decoded_to;
                    decode_error_ = outcome.error;
                    thrown_ = outcome.thrown;
                    d.stop = true;
                    if (!thrown_) {
                        note_how_it_ended(true, false);
                    }
                    break;
                }
                ++ready_pieces_;
                readable_ = ready_pieces_ == count ? plan_.first_out(k) + outcome.made
                                                   : plan_.first_out(ready_pieces_);
                readable_all_ = ready_pieces_ == count;
            }
        } else {
            // A stretch at a time: the frame workers then wake once a stretch, not once a block.
            if (d.stored >= readable_ + stream_stretch || (d.ended && d.stored > readable_)) {
                readable_ = d.stored;
                moved = true;
            }
            if (d.ended) {
                readable_all_ = true;
                thrown_ = d.thrown;
                stream_to_reads_ = d.store_failed;
                if (!d.store_failed && !d.thrown) {
                    note_how_it_ended(true, false);
                }
            }
        }
        if (moved || readable_all_) {
            break;
        }
        d.changed.wait(lock);
    }
    lock.unlock();
    if (stream_to_reads_) {
        d.join(); // the stream is the reads' own from here
    }
    store_->read_up_to(readable_);
    if (decode_.progress) {
        if (pieces_) {
            const std::int64_t done = std::min(ready_pieces_ * plan_.length, header_frames_);
            decode_.progress(static_cast<double>(done) / rate_hz_,
                             static_cast<double>(header_frames_) / rate_hz_);
        } else {
            decode_.progress(static_cast<double>(readable_) / analysis_rate_hz_,
                             static_cast<double>(std::max<std::int64_t>(header_frames_, 0)) /
                                 rate_hz_);
        }
    }
}

// Behind the frames: up to n samples into out, from the store as the decode fills it, then
// from the reads' own decode where the store failed; fewer only at the end of the data.
std::size_t audio_source::pull_behind(std::int16_t* out, std::size_t n) {
    std::size_t done = 0;
    if (store_) {
        while (done < n) {
            done += store_->read(out + done, n - done);
            if (done == n || !store_->gave_all()) {
                return done; // all asked, or a read of the store failed: the data end here
            }
            if (readable_all_) {
                break;
            }
            take_decoded();
        }
        if (thrown_) {
            std::rethrow_exception(thrown_);
        }
    }
    if (piecewise_) {
        return done + pull_pieces(out + done, n - done);
    }
    if (!store_ || stream_to_reads_) {
        const std::size_t kept = std::min(n - done, unstored_.size() - unstored_at_);
        std::copy_n(unstored_.data() + unstored_at_, kept, out + done);
        unstored_at_ += kept;
        done += kept;
        const std::size_t asked = n - done;
        const std::size_t got = pull(out + done, asked);
        done += got;
        if (got < asked && !noted_end_) {
            noted_end_ = true;
            note_how_it_ended(true, false);
        }
    }
    return done;
}

// The file decoded in one stream, stored as it comes; none when the store fails.
std::optional<speech_scan> audio_source::scan_in_one_stream() {
    rewind();
    speech_scan scan;
    std::int32_t hi = 0;
    std::int32_t lo = 0;
    std::vector<std::int16_t> block(store_block);
    std::int64_t blocks = 0;
    for (;;) {
        const std::size_t got = pull(block.data(), block.size());
        for (std::size_t i = 0; i < got; ++i) {
            hi = std::max<std::int32_t>(hi, block[i]);
            lo = std::min<std::int32_t>(lo, block[i]);
        }
        if (store_ && !store_->write(scan.sample_count, block.data(), got)) {
            return std::nullopt;
        }
        scan.sample_count += static_cast<std::int64_t>(got);
        if (got < block.size()) {
            break;
        }
        if (decode_.progress && (++blocks & 15) == 0) {
            decode_.progress(static_cast<double>(decoded_frames_) / rate_hz_,
                             static_cast<double>(std::max<std::int64_t>(header_frames_, 0)) /
                                 rate_hz_);
        }
    }
    scan.peak_magnitude = std::max(hi, -lo);
    return scan;
}

// early_end: the note on a decode that ended before the header's frames; overstated: the one
// on a header that gives more data than the file holds, said when the other is not (behind
// the frames, said before the decode has ended).
void audio_source::note_how_it_ended(bool early_end, bool overstated) const {
    if (options_.notes == nullptr) {
        return;
    }
    const bool ended_early = decoded_frames_ < header_frames_ || !decode_error_.empty();
    if (early_end && ended_early) {
        std::fprintf(options_.notes, "quelda: %s: the file ended early: %lld frames decoded",
                     name_.c_str(), static_cast<long long>(decoded_frames_));
        if (header_frames_ >= 0) {
            std::fprintf(options_.notes, " of the %lld its header gives",
                         static_cast<long long>(header_frames_));
        }
        if (!decode_error_.empty()) {
            std::fprintf(options_.notes, " (%s)", decode_error_.c_str());
        }
        std::fputs("\n", options_.notes);
    } else if (overstated && header_overstated_ && (!early_end || !ended_early)) {
        // The file's own samples (one a channel), not the report's analysis frames.
        const std::int64_t samples = std::max(decoded_frames_, header_frames_);
        std::fprintf(options_.notes,
                     "quelda: %s: the file ended early: its header gives more data than "
                     "the file holds; analysing the %lld samples there are (%.3f s at %d Hz)\n",
                     name_.c_str(), static_cast<long long>(samples),
                     static_cast<double>(samples) / rate_hz_, rate_hz_);
    }
}

speech_scan audio_source::pre_scan(int analysis_rate_hz) {
    if (options_.notes != nullptr && channels_ > 1) {
        std::fprintf(options_.notes,
                     options_.channel > 0 ? "quelda: %s: %d channels: analysing channel %d\n"
                                          : "quelda: %s: %d channels: analysing their mean\n",
                     name_.c_str(), channels_, options_.channel);
    }
    threads_.reset();
    if (!file_) {
        open_file(); // a pre-scan again
    }
    resampler_.reset();
    if (analysis_rate_hz != rate_hz_) {
        resampler_.emplace(rate_hz_, analysis_rate_hz, name_);
        if (options_.notes != nullptr) {
            std::fprintf(options_.notes, "quelda: %s: resampled from %d Hz to %d Hz\n",
                         name_.c_str(), rate_hz_, analysis_rate_hz);
        }
    }
    opened_ = identity();
    store_ = sample_store::make();
    analysis_rate_hz_ = analysis_rate_hz;
    changed_in_scan_ = changed_in_reads_ = false;
    delivered_ = 0;
    piecewise_ = false;
    next_piece_ = 0;
    end_piece_ = -1;
    piece_samples_.clear();
    piece_at_ = 0;
    behind_ = decode_.behind_frames;
    pieces_ = splittable(analysis_rate_hz);
    readable_ = 0;
    readable_all_ = false;
    ready_pieces_ = 0;
    stream_to_reads_ = noted_end_ = false;
    unstored_.clear();
    unstored_at_ = 0;
    thrown_ = nullptr;
    if (pieces_) {
        plan_ = plan_pieces(header_frames_, rate_hz_, analysis_rate_hz);
    }
    if (behind_) {
        // Open counts at once: the reads take the samples as they are decoded.
        if (pieces_) {
            file_.reset();
            if (store_) {
                store_->start_reading(0);
                start_pieces(analysis_rate_hz);
            } else {
                piecewise_ = true;
            }
        } else {
            rewind();
            if (store_) {
                store_->start_reading(0);
                start_stream();
            }
        }
        note_how_it_ended(false, true);
        counted_ = -1;
        return {-1, 0};
    }
    std::optional<speech_scan> scan;
    if (pieces_) {
        start_pieces(analysis_rate_hz);
        scan = scan_pieces();
    } else {
        if (store_) {
            scan = scan_in_one_stream();
            if (!scan) {
                store_.reset();
            }
        }
        if (!scan) {
            // No store, and a file read in one stream: the pre-scan, then the frames, each a
            // decode of their own.
            scan = scan_in_one_stream();
            note_how_it_ended(true, true);
            rewind();
            counted_ = scan->sample_count;
            return *scan;
        }
        store_->start_reading(scan->sample_count);
    }
    note_how_it_ended(true, true);
    file_.reset();
    changed_in_scan_ = !(identity() == opened_);
    counted_ = scan->sample_count;
    return *scan;
}

// Up to n samples into out from the pieces, each decoded again when its turn comes; fewer only
// at the end of the data, or where a piece does not decode whole (the samples end there).
std::size_t audio_source::pull_pieces(std::int16_t* out, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (piece_at_ == piece_samples_.size()) {
            if (next_piece_ >= plan_.count()) {
                break;
            }
            piece_samples_.clear();
            piece_at_ = 0;
            const piece_sink sink = [this](std::int64_t, const std::int16_t* x, std::size_t m) {
                piece_samples_.insert(piece_samples_.end(), x, x + m);
                return true;
            };
            piece_outcome outcome;
            const std::int64_t k = next_piece_++;
            decode_piece(plan_, k, analysis_rate_hz_, sink, outcome);
            if (!outcome.whole) {
                // What the piece made before it failed, and nothing after it.
                next_piece_ = plan_.count();
                if (behind_) {
                    decoded_frames_ = outcome.decoded_to;
                    decode_error_ = outcome.error;
                    note_how_it_ended(true, false);
                } else if (k != end_piece_ || outcome.made != counted_ - plan_.first_out(k)) {
                    changed_in_reads_ = true; // not where the pre-scan found the end
                }
            }
            if (piece_samples_.empty()) {
                break;
            }
            continue;
        }
        const std::size_t take = std::min(n - done, piece_samples_.size() - piece_at_);
        std::copy_n(piece_samples_.data() + piece_at_, take, out + done);
        piece_at_ += take;
        done += take;
    }
    return done;
}

// Up to n samples into out; fewer only at the end of the data.
std::size_t audio_source::pull_any(std::int16_t* out, std::size_t n) {
    if (behind_) {
        return pull_behind(out, n);
    }
    std::size_t got = 0;
    if (store_) {
        got = store_->read(out, n);
        if (got < n && piecewise_ && store_->gave_all()) {
            got += pull_pieces(out + got, n - got);
        }
    } else {
        got = piecewise_ ? pull_pieces(out, n) : pull(out, n);
    }
    return got;
}

bool audio_source::read_frame(std::int16_t* frame, int L) {
    const std::size_t wanted = static_cast<std::size_t>(L);
    std::size_t got = 0;
    if (!data_ended_) {
        // What holds_more_than looked at first.
        got = std::min(wanted, peeked_.size() - peeked_at_);
        std::copy_n(peeked_.data() + peeked_at_, got, frame);
        peeked_at_ += got;
        if (got < wanted) {
            got += pull_any(frame + got, wanted - got);
        }
    }
    std::fill(frame + got, frame + wanted, std::int16_t{0});
    delivered_ += static_cast<std::int64_t>(got);
    if ((!store_ || piecewise_) && counted_ >= 0 &&
        (delivered_ > counted_ || (got < wanted && delivered_ < counted_))) {
        changed_in_reads_ = true;
    }
    if (got < wanted) {
        data_ended_ = true;
        file_.reset();
    }
    return got < wanted;
}

bool audio_source::holds_more_than(std::int64_t count) {
    if (!behind_) {
        return true; // the counts are known
    }
    // The samples past those delivered that it takes to tell, read ahead and kept for the
    // reads.
    const std::int64_t kept = static_cast<std::int64_t>(peeked_.size() - peeked_at_);
    if (delivered_ + kept > count) {
        return true;
    }
    if (data_ended_) {
        return false;
    }
    peeked_.erase(peeked_.begin(), peeked_.begin() + static_cast<long>(peeked_at_));
    peeked_at_ = 0;
    const std::size_t need = static_cast<std::size_t>(count - delivered_ - kept + 1);
    peeked_.resize(static_cast<std::size_t>(kept) + need);
    const std::size_t got = pull_any(peeked_.data() + kept, need);
    peeked_.resize(static_cast<std::size_t>(kept) + got);
    return got == need;
}

bool audio_source::changed_since_pre_scan() const {
    if (store_) {
        return changed_in_scan_ || changed_in_reads_ || !(identity() == opened_);
    }
    return changed_in_scan_ || changed_in_reads_;
}

} // namespace quelda
