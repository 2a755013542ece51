// An audio file decoded with libsndfile and turned into the frame loop's samples:
//
//   x = the file's sample as a real number on the 16-bit scale: integer data read as 32-bit
//       ints (libsndfile puts every depth at the top of the int) divided by 65536, so that
//       8-bit samples are x256, 16-bit ones unchanged, 24-bit ones /256, 32-bit ones /65536;
//       float data read as doubles, x32768;
//   m = x of the channel asked for, or the mean of all channels, in double;
//   m is resampled from the file's rate to the analysis rate (libsoxr) when they differ;
//   s = floor(m + 0.5) clipped to -32768..32767: the one rounding, halves upward, no dither.
//
// Read in blocks, twice (the pre-scan, then the frames), from a file opened again with a
// fresh resampler: memory does not grow with the file.
#pragma once

#include "input/audio_format.hpp"
#include "input/open_source.hpp"
#include "input/resampler.hpp"
#include "input/sample_source.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sf_private_tag;

namespace quelda {

// The file rates taken; others are refused as not a recording's.
inline constexpr int min_file_rate_hz = 1000;
inline constexpr int max_file_rate_hz = 768000;

class audio_source final : public sample_source {
  public:
    // "** Error to open %s: <reason> **" when libsndfile cannot open the file as the
    // container its magic word names, when its rate is outside the rates taken, or when
    // options.channel is beyond its channels.
    audio_source(const std::string& name, container expected, const input_options& options);

    // The notes on the channels and the resampling, the counts and the peak of the samples
    // as delivered, and a note when the file ended before its header said.
    speech_scan pre_scan(int analysis_rate_hz) override;

    bool read_frame(std::int16_t* frame, int L) override;

    source_info info() const override { return {rate_hz_, channels_}; }

  private:
    struct closer {
        void operator()(sf_private_tag* file) const;
    };
    void open_file();
    void rewind();
    bool decode_block();
    bool produce();
    std::size_t pull(std::int16_t* out, std::size_t n);

    std::string name_;
    container expected_;
    input_options options_;
    std::unique_ptr<sf_private_tag, closer> file_;
    int format_ = 0;
    int rate_hz_ = 0;
    int channels_ = 1;
    std::int64_t header_frames_ = 0; // as the header says; -1 when it does not say
    bool header_overstated_ = false; // the header gives more data than the file holds
    bool float_data_ = false;
    bool mpeg_ = false;

    std::vector<int> ints_;       // one block as read, interleaved
    std::vector<double> doubles_; // the same for float data
    std::vector<double> mono_;    // the block after the mix
    std::size_t mono_at_ = 0;
    std::size_t mono_count_ = 0;
    std::optional<resampler> resampler_;
    std::vector<double> resampled_;
    std::vector<std::int16_t> ready_; // samples made and not yet delivered
    std::size_t ready_at_ = 0;
    std::size_t ready_count_ = 0;
    bool input_ended_ = false;
    bool flushed_ = false;
    bool data_ended_ = false; // a read_frame met the end
    std::int64_t decoded_frames_ = 0;
    std::string decode_error_;
};

} // namespace quelda
