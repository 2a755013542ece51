// A caller's own samples held in memory: 16-bit samples already at the analysis rate, read
// as a raw file of the same samples is read.
#pragma once

#include "quelda/sample_source.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace quelda {

class memory_source final : public sample_source {
  public:
    // The samples are not copied: they must outlive the source. source_rate_hz is what
    // info() reports (0: no rate of their own).
    explicit memory_source(std::span<const std::int16_t> x, std::int64_t source_rate_hz = 0)
        : x_(x), source_rate_hz_(source_rate_hz) {}

    speech_scan pre_scan(int analysis_rate_hz) override;
    bool read_frame(std::int16_t* frame, int L) override;
    source_info info() const override { return {source_rate_hz_, 1}; }

  private:
    std::span<const std::int16_t> x_;
    std::int64_t source_rate_hz_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

} // namespace quelda
