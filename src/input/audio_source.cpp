#include "input/audio_source.hpp"

#include "quelda/error.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <sndfile.h>
#include <unistd.h>

namespace quelda {

namespace {

inline constexpr std::size_t block_frames = 4096;

// libmpg123, which libsndfile 1.2 decodes MPEG audio with (and probes every file it does
// not know with), prints its notes on standard error, and libsndfile gives no way to quiet
// it: while a file is opened, and while MPEG audio is decoded, standard error goes to
// /dev/null.
// Standard error belongs to the process: when several readers mute it at once (analyses in
// threads of one process), the first one saves and redirects it and the last one gives it
// back, so that it is never left pointing at /dev/null.
class standard_error_muted {
  public:
    explicit standard_error_muted(bool mute) : mute_(mute) {
        if (!mute_) {
            return;
        }
        process_muting& m = muting();
        const std::lock_guard<std::mutex> held(m.lock);
        if (m.count++ > 0) {
            return;
        }
        std::fflush(stderr);
        m.saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m.saved >= 0 && null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        if (null >= 0) {
            close(null);
        }
    }
    ~standard_error_muted() {
        if (!mute_) {
            return;
        }
        process_muting& m = muting();
        const std::lock_guard<std::mutex> held(m.lock);
        if (--m.count > 0) {
            return;
        }
        if (m.saved >= 0) {
            dup2(m.saved, STDERR_FILENO);
            close(m.saved);
            m.saved = -1;
        }
    }
    standard_error_muted(const standard_error_muted&) = delete;
    standard_error_muted& operator=(const standard_error_muted&) = delete;

  private:
    struct process_muting {
        std::mutex lock;
        int count = 0;  // mutes in force
        int saved = -1; // standard error as it was before the first of them
    };
    static process_muting& muting() {
        static process_muting m;
        return m;
    }
    bool mute_;
};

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

} // namespace

void audio_source::closer::operator()(sf_private_tag* file) const {
    sf_close(file);
}

audio_source::audio_source(const std::string& name, container expected,
                           const input_options& options)
    : name_(name), expected_(expected), options_(options) {
    open_file();
    if (options_.channel > channels_) {
        throw fatal_error("** Error to open " + name_ + ": --channel " +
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
            throw fatal_error("** Error to re-open " + name_ + " **");
        }
        throw fatal_error("** Error to open " + name_ + ": libsndfile cannot read it as " +
                          container_name(expected_) + ": " + sf_strerror(nullptr) + " **");
    }
    if (again) {
        // The second pass must read the file the first pass read.
        if (info.format != format_ || info.samplerate != rate_hz_ || info.channels != channels_) {
            throw fatal_error("** Error to re-open " + name_ + " **");
        }
        file_ = std::move(file);
        return;
    }
    if (!opened_as(expected_, info.format)) {
        throw fatal_error("** Error to open " + name_ + ": it begins like a " +
                          container_name(expected_) + " file but is not one **");
    }
    if (info.samplerate < min_file_rate_hz || info.samplerate > max_file_rate_hz) {
        throw fatal_error("** Error to open " + name_ + ": its rate of " +
                          std::to_string(info.samplerate) + " Hz is outside " +
                          std::to_string(min_file_rate_hz) + " to " +
                          std::to_string(max_file_rate_hz) + " Hz **");
    }
    if (info.channels < 1) {
        throw fatal_error("** Error to open " + name_ + ": it has no channels **");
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
    const std::size_t pick = static_cast<std::size_t>(options_.channel - 1);
    for (std::size_t f = 0; f < n; ++f) {
        double m = 0.0;
        if (float_data_) {
            const double* x = &doubles_[f * C];
            if (options_.channel > 0) {
                m = float_sample(x[pick]);
            } else {
                double sum = 0.0;
                for (std::size_t c = 0; c < C; ++c) {
                    sum += float_sample(x[c]);
                }
                m = sum / static_cast<double>(C);
            }
        } else {
            const int* x = &ints_[f * C];
            if (options_.channel > 0) {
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
        mono_[f] = m;
    }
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
                resampler_->process(&mono_[mono_at_], mono_count_ - mono_at_, consumed,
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
                throw fatal_error("** Error to read " + name_ + ": the resampler stalled **");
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
        std::copy_n(&ready_[ready_at_], take, out + done);
        ready_at_ += take;
        done += take;
    }
    return done;
}

speech_scan audio_source::pre_scan(int analysis_rate_hz) {
    if (options_.notes != nullptr && channels_ > 1) {
        std::fprintf(options_.notes,
                     options_.channel > 0 ? "quelda: %s: %d channels: analysing channel %d\n"
                                          : "quelda: %s: %d channels: analysing their mean\n",
                     name_.c_str(), channels_, options_.channel);
    }
    resampler_.reset();
    if (analysis_rate_hz != rate_hz_) {
        resampler_.emplace(rate_hz_, analysis_rate_hz, name_);
        if (options_.notes != nullptr) {
            std::fprintf(options_.notes, "quelda: %s: resampled from %d Hz to %d Hz\n",
                         name_.c_str(), rate_hz_, analysis_rate_hz);
        }
    }
    rewind();
    speech_scan scan;
    std::int32_t hi = 0;
    std::int32_t lo = 0;
    std::vector<std::int16_t> block(block_frames);
    for (;;) {
        const std::size_t got = pull(block.data(), block.size());
        for (std::size_t i = 0; i < got; ++i) {
            hi = std::max<std::int32_t>(hi, block[i]);
            lo = std::min<std::int32_t>(lo, block[i]);
        }
        scan.sample_count += static_cast<std::int64_t>(got);
        if (got < block.size()) {
            break;
        }
    }
    scan.peak_magnitude = std::max(hi, -lo);
    if (options_.notes != nullptr) {
        if (decoded_frames_ < header_frames_ || !decode_error_.empty()) {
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
        } else if (header_overstated_) {
            std::fprintf(options_.notes,
                         "quelda: %s: the file ended early: its header gives more data than "
                         "the file holds; analysing the %lld frames there are\n",
                         name_.c_str(), static_cast<long long>(decoded_frames_));
        }
    }
    rewind();
    return scan;
}

bool audio_source::read_frame(std::int16_t* frame, int L) {
    const std::size_t wanted = static_cast<std::size_t>(L);
    const std::size_t got = data_ended_ ? 0 : pull(frame, wanted);
    std::fill(frame + got, frame + wanted, std::int16_t{0});
    if (got < wanted) {
        data_ended_ = true;
        file_.reset();
    }
    return got < wanted;
}

} // namespace quelda
