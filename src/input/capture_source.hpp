// Samples from an audio input as they are spoken, through SDL2's audio capture: 16-bit mono
// at the analysis rate, SDL converting from what the device gives. SDL's audio thread
// appends every chunk to a queue that grows as needed, so that no sample is lost while the
// run is slow; read_frame takes L samples from it, sleeping on a condition variable until
// they have come.
//
// The capture ends after the duration (when given: Sample Freq x seconds samples, the
// product rounded to the nearest whole sample, halves upward) or once the run is interrupted (a
// Ctrl+C, a closed window): the reads then take what had come before, and the data end as
// in a file of the captured samples: a read that delivers fewer than L samples ends them
// (one that takes exactly the last samples does not). An interrupt while the input is being
// opened (a FIFO as SDL's disk input waits for a writer) ends the capture before any sample.
// The counts are those of such a file
// when the duration is known, and open (-1) otherwise; the peak is full scale.
#pragma once

#include "input/wav_record.hpp"
#include "quelda/sample_source.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelda {

inline constexpr std::int32_t full_scale_peak = 32767;

struct capture_options {
    std::string device; // the input's name; empty: the default input
    std::optional<double> duration_s;
    std::optional<std::string> record_file_name; // --record: a WAV file of the samples read
    std::function<bool()> interrupted;           // true once the run is to end; may be empty
    // Called before every read (the frame columns before it are drawn) and about every 10 ms
    // while a read waits for samples: the display may show what is drawn and take its keys.
    std::function<void()> idle;
    // Told, for every frame read, when its last sample came from the device.
    std::function<void(std::chrono::steady_clock::time_point)> frame_arrived;
    std::FILE* notes = stderr; // how far the analysis lags behind the capture; none when null
};

// The names of the audio inputs, as --device takes them. Throws fatal_error (status 1)
// when there is no audio input at all.
std::vector<std::string> audio_input_names();

class capture_source final : public sample_source {
  public:
    // Starts SDL's audio and finds the input; fatal_error (status 1) when there is none or
    // none of that name. Nothing is captured before pre_scan.
    explicit capture_source(capture_options options);
    ~capture_source() override;
    capture_source(const capture_source&) = delete;
    capture_source& operator=(const capture_source&) = delete;

    // The input's name as the report shows it.
    const std::string& device_name() const { return device_name_; }

    // Opens the input at the analysis rate (and the recording) and starts the capture.
    speech_scan pre_scan(int analysis_rate_hz) override;
    bool read_frame(std::int16_t* frame, int L) override;
    // Waits for a sample beyond count, or the capture's end.
    bool holds_more_than(std::int64_t count) override;
    source_info info() const override { return {rate_hz_, 1}; }

    // Samples the device delivered (up to the duration), for the tests.
    std::int64_t samples_captured() const;

  private:
    static void on_samples(void* self, std::uint8_t* stream, int length);
    void append(const std::int16_t* samples, std::int64_t count);
    // Waits, under lock, until total samples have been captured or the capture has ended.
    void wait_for_captured(std::int64_t total, std::unique_lock<std::mutex>& lock);
    void note_lag(std::int64_t waiting, int L);
    // Closes the input, waiting half a second at most for SDL's audio thread.
    void close_device();

    capture_options options_;
    std::string device_name_;
    bool audio_started_ = false;
    bool device_left_open_ = false; // its close did not end: SDL's audio stays as it is
    std::uint32_t device_ = 0;
    int rate_hz_ = 0;
    std::unique_ptr<wav_record> record_;
    bool data_ended_ = false;
    std::optional<std::int64_t> duration_samples_;

    // Shared with SDL's audio thread, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::int16_t> queue_; // samples from head_ on are waiting
    std::size_t head_ = 0;
    struct chunk_arrival {
        std::int64_t end; // the number of samples captured up to the chunk's end
        std::chrono::steady_clock::time_point when;
    };
    std::vector<chunk_arrival> arrivals_; // from arrival_head_ on: chunks not read through
    std::size_t arrival_head_ = 0;
    std::int64_t captured_ = 0;
    bool capture_ended_ = false;

    // Only the reading thread.
    std::int64_t delivered_ = 0;
    std::chrono::steady_clock::time_point last_note_{};
    bool noted_lag_ = false;
};

} // namespace quelda
