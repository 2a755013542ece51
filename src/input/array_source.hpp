// Samples a caller holds in memory at a rate of their own, 16-bit or float, read exactly as
// the audio file of the same samples is read: they are written once into an anonymous
// in-memory W64 file (16-bit PCM, or 32-bit or 64-bit floats as given), which the audio
// reader then scales (floats x32768), resamples to the analysis rate and rounds, halves
// upward, as it does any file's. Messages and notes name the samples "(array)".
#pragma once

#include "input/audio_source.hpp"
#include "input/open_source.hpp"
#include "quelda/sample_source.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quelda {

class array_source final : public sample_source {
  public:
    // Throws fatal_error when the samples cannot be held ("** Error to open (array): ... **")
    // or their rate is one the audio reader refuses.
    array_source(std::span<const std::int16_t> x, int rate_hz, const input_options& options);
    array_source(std::span<const float> x, int rate_hz, const input_options& options);
    array_source(std::span<const double> x, int rate_hz, const input_options& options);
    ~array_source() override;
    array_source(const array_source&) = delete;
    array_source& operator=(const array_source&) = delete;

    speech_scan pre_scan(int analysis_rate_hz) override;
    bool read_frame(std::int16_t* frame, int L) override;
    source_info info() const override { return audio_->info(); }
    // Decoded whole by the pre-scan, whose notes are handed on named for the array.
    void set_decode(const decode_settings& settings) override {
        decode_settings before_frames = settings;
        before_frames.behind_frames = false;
        audio_->set_decode(before_frames);
    }
    bool changed_since_pre_scan() const override { return audio_->changed_since_pre_scan(); }

  private:
    template <typename T>
    void open(std::span<const T> x, int rate_hz, const input_options& options);
    // Runs f, naming the samples "(array)" in any message it throws and in the notes it
    // writes, which are handed on to the caller's notes.
    template <typename F> auto named(F f);
    void hand_on_notes();

    struct owned_fd {
        int fd = -1;
        ~owned_fd();
    };
    struct notes_buffer {
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* stream = nullptr;
        ~notes_buffer();
    };
    owned_fd file_;
    std::string file_name_;      // the in-memory file, as the audio reader opens it
    std::FILE* notes_ = nullptr; // the caller's
    notes_buffer audio_notes_;
    std::size_t notes_handed_on_ = 0;
    std::unique_ptr<audio_source> audio_;
};

} // namespace quelda
