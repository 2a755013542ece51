// The samples a run read, kept in the order it read them, for what is made of them once the
// frames are done (the web page's waveform, spectrogram and audio): the page never opens or
// decodes the speech again, and a caller's own samples are kept as well as a file's. They
// live in a sample_store (an unlinked temporary file), so that memory stays flat however
// long the speech.
//   recording_source: passes another source's samples through, keeping each frame it reads.
//   replay(): a source that reads the kept samples again from the first.
#pragma once

#include "input/sample_store.hpp"
#include "quelda/sample_source.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quelda {

class recorded_samples {
  public:
    // In a temporary file; none when no temporary file can be made.
    static std::shared_ptr<recorded_samples> make();
    // In memory, beginning with x.
    static std::shared_ptr<recorded_samples> in_memory(std::vector<std::int16_t> x = {});

    // Keeps the n samples after those kept so far (a frame as read, the zeros after the end of
    // the data included: the reader of them knows the count); after a write that failed (a full
    // disk) nothing more is kept, so that the samples kept are always the run's first ones.
    void add(const std::int16_t* x, std::size_t n);
    std::int64_t count() const { return count_; }
    // False once a write has failed: the samples kept are the first ones only.
    bool complete() const { return !failed_; }
    // The samples kept in memory (none when they are kept in a file).
    const std::vector<std::int16_t>& held() const { return held_; }

    // The kept samples from the first, as a source whose pre-scan gives their count and
    // peak. One replay reads at a time: a new one's pre-scan starts the reading again.
    std::unique_ptr<sample_source> replay();

  private:
    friend class replayed_samples;
    std::optional<sample_store> store_;
    std::vector<std::int16_t> held_;
    std::int64_t count_ = 0;
    std::int32_t peak_magnitude_ = 0;
    bool failed_ = false;
};

class recording_source final : public sample_source {
  public:
    // Both must outlive the source.
    recording_source(sample_source& speech, recorded_samples& into)
        : speech_(speech), into_(into) {}
    speech_scan pre_scan(int analysis_rate_hz) override;
    bool read_frame(std::int16_t* frame, int L) override;
    source_info info() const override { return speech_.info(); }
    void set_decode(const decode_settings& settings) override { speech_.set_decode(settings); }
    bool holds_more_than(std::int64_t count) override { return speech_.holds_more_than(count); }
    bool changed_since_pre_scan() const override { return speech_.changed_since_pre_scan(); }

  private:
    sample_source& speech_;
    recorded_samples& into_;
    bool ended_ = false;
};

} // namespace quelda
