// Where the samples of a run come from: signed 16-bit samples at the analysis rate, read
// twice, once whole for the counts and the peak (pre_scan), then frame by frame from the
// first sample. The driver knows only this interface, not which reader is behind it.
#pragma once

#include "quelda/run_description.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace quelda {

struct speech_scan {
    // -1: open, the samples are counted as they come (a capture, or a recording decoded
    // behind the frames)
    std::int64_t sample_count = 0;
    std::int32_t peak_magnitude = 0; // the greater of hi and -lo; -32768 gives 32768
};

class sample_source {
  public:
    virtual ~sample_source() = default;

    // The counts and the peak of the samples as the frame loop will get them at
    // analysis_rate_hz (the condition file's Sample Freq), then back at the first sample.
    // Throws fatal_error when the samples cannot be read again.
    virtual speech_scan pre_scan(int analysis_rate_hz) = 0;

    // Reads up to L samples into frame, zero-filling from the first one not delivered.
    // Returns true when the read met the end of the data (fewer than L samples delivered,
    // or the data already ended); nothing more is read after that.
    virtual bool read_frame(std::int16_t* frame, int L) = 0;

    virtual source_info info() const = 0;

    // How the pre-scan may decode, given before it. The samples never depend on it.
    struct decode_settings {
        int jobs = 1; // threads
        // The run needs neither the counts nor the peak before its first frame (no pages,
        // no output that shows them): a recording may then be decoded behind the frames,
        // its pre-scan giving open counts (sample_count -1, peak 0) at once, and the reads
        // and holds_more_than waiting for the samples still being decoded.
        bool behind_frames = false;
        // Told now and then, on the thread of the pre-scan and the reads, the seconds of
        // audio decoded and the seconds in all (0 when not known).
        std::function<void(double done_s, double all_s)> progress;
    };
    virtual void set_decode(const decode_settings& /*settings*/) {}

    // True when the data hold more than count samples in all. Asked only when the counts are
    // open: a capture, or a recording decoded behind the frames, waits until it can tell (a
    // sample beyond them came, or the data ended). Sources with counts know them from the
    // pre-scan.
    virtual bool holds_more_than(std::int64_t /*count*/) { return true; }

    // True once the reads have found other samples than the pre-scan counted: the file
    // shrank or grew in between. The reads still decide where the data ends.
    virtual bool changed_since_pre_scan() const { return false; }
};

} // namespace quelda
