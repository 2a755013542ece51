// Bare signed 16-bit little-endian samples with no header; a trailing odd byte is no sample.
// Read twice: once word by word for the counts and the peak, once frame by frame.
#pragma once

#include "quelda/sample_source.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace quelda {

class raw_source final : public sample_source {
  public:
    // "** Error to open %s **" when the file cannot be opened or is a directory.
    explicit raw_source(const std::string& name);

    // The counts and the peak, then the file opened again at its first sample
    // ("** Error to re-open %s **" when that fails). Raw samples have no rate of their own:
    // they are taken at the analysis rate.
    speech_scan pre_scan(int analysis_rate_hz) override;

    // The file is closed by the read that meets its end. A file that has changed since the
    // pre-scan is read as it is now, and no further than it reaches.
    bool read_frame(std::int16_t* frame, int L) override;

    source_info info() const override { return {rate_hz_, 1}; }
    bool changed_since_pre_scan() const override { return changed_; }

  private:
    struct closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::string name_;
    int rate_hz_ = 0; // the analysis rate, once the pre-scan has run
    std::unique_ptr<std::FILE, closer> file_;
    std::int64_t counted_ = 0;   // samples the pre-scan counted
    std::int64_t delivered_ = 0; // samples the reads have delivered
    bool changed_ = false;
};

} // namespace quelda
