// How long frames of a live run take from their last sample's arrival to the window that
// shows them (--latency): the frames read since the last present wait in a fixed ring, and
// each present gives them their figure in a histogram of tenths of a millisecond.
#pragma once

#include "display/present_watch.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace quelda {

class latency_meter final : public present_watch {
  public:
    using clock_type = std::chrono::steady_clock;

    // A frame's last sample arrived at when.
    void arrived(clock_type::time_point when);
    void presented(clock_type::time_point when) override;
    void paused() override;
    // The figures, on out: the median, the 99th percentile and the largest.
    void say(std::FILE* out) const;

  private:
    // The upper edge of the bin in which the share q of the figures is reached; in the last
    // bin, which has no upper edge, the largest figure.
    double quantile(double q) const;

    std::array<clock_type::time_point, 4096> pending_{};
    std::size_t pending_first_ = 0;
    std::size_t pending_count_ = 0;
    std::array<std::int64_t, 10000> bins_{}; // 0 to 1 s; the last bin holds everything longer
    clock_type::duration largest_{};
    std::int64_t measured_ = 0;
    std::int64_t unmeasured_ = 0;
};

} // namespace quelda
