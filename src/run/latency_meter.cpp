/*
 * Turns arrival times into lags: arrivals queue in a ring, and a present empties it whole,
 * counting each frame's lag into a histogram from which the report reads its quantiles. A pause
 * empties the ring too, but counts its frames as unmeasured. Nothing here locks, so calls from
 * several threads need ordering by the caller.
 */
#include "run/latency_meter.hpp"

#include <algorithm>

namespace quelda {

void latency_meter::arrived(clock_type::time_point when) {
    if (pending_count_ == pending_.size()) {
        ++unmeasured_; // more frames than the ring waiting: the oldest goes unmeasured
        pending_first_ = (pending_first_ + 1) % pending_.size();
        --pending_count_;
    }
    // The slot after the newest, wrapped: first 4095 with 2 waiting gives 4097 % 4096 = 1.
    pending_[(pending_first_ + pending_count_) % pending_.size()] = when;
    ++pending_count_;
}

void latency_meter::presented(clock_type::time_point when) {
    for (std::size_t i = 0; i < pending_count_; ++i) {
        const auto lag = when - pending_[(pending_first_ + i) % pending_.size()];
        const auto tenths =
            std::chrono::duration_cast<std::chrono::microseconds>(lag).count() / 100;
        // A lag of 16.74 ms is 167 tenths, so bin 167; a negative one goes to bin 0.
        ++bins_[static_cast<std::size_t>(std::clamp<long long>(tenths, 0, bins_.size() - 1))];
        largest_ = std::max(largest_, lag);
        ++measured_;
    }
    pending_first_ = 0;
    pending_count_ = 0;
}

void latency_meter::paused() {
    unmeasured_ += static_cast<std::int64_t>(pending_count_);
    pending_first_ = 0;
    pending_count_ = 0;
}

void latency_meter::say(std::FILE* out) const {
    if (measured_ == 0) {
        std::fputs("quelda: latency: no frame was shown in a window\n", out);
        return;
    }
    std::fprintf(out,
                 "quelda: latency from a frame's last sample to the window, over %lld "
                 "frames: median %.1f ms, 99%% within %.1f ms, largest %.1f ms\n",
                 static_cast<long long>(measured_), quantile(0.5), quantile(0.99),
                 std::chrono::duration<double, std::milli>(largest_).count());
    if (unmeasured_ > 0) {
        std::fprintf(out,
                     "quelda: latency: %lld frames were drawn while the screen was "
                     "paused\n",
                     static_cast<long long>(unmeasured_));
    }
}

double latency_meter::quantile(double q) const {
    // The rank sought, rounded to the nearest: for the median of 5 figures, the 3rd.
    const auto wanted = static_cast<std::int64_t>(q * static_cast<double>(measured_) + 0.5);
    std::int64_t seen = 0;
    for (std::size_t i = 0; i + 1 < bins_.size(); ++i) {
        seen += bins_[i];
        // At least rank 1, as an empty first bin would already satisfy rank 0.
        if (seen >= std::max<std::int64_t>(wanted, 1)) {
            return static_cast<double>(i + 1) / 10;
        }
    }
    return std::chrono::duration<double, std::milli>(largest_).count();
}

} // namespace quelda
