#include "input/memory_source.hpp"

#include <algorithm>

namespace quelda {

speech_scan memory_source::pre_scan(int /*analysis_rate_hz*/) {
    std::int32_t hi = 0;
    std::int32_t lo = 0;
    for (const std::int16_t s : x_) {
        hi = std::max<std::int32_t>(hi, s);
        lo = std::min<std::int32_t>(lo, s);
    }
    next_ = 0;
    ended_ = false;
    return {static_cast<std::int64_t>(x_.size()), std::max(hi, -lo)};
}

bool memory_source::read_frame(std::int16_t* frame, int L) {
    const auto wanted = static_cast<std::size_t>(L);
    std::size_t delivered = 0;
    if (!ended_) {
        delivered = std::min(wanted, x_.size() - next_);
        std::copy_n(x_.begin() + static_cast<std::ptrdiff_t>(next_), delivered, frame);
        next_ += delivered;
        // As a file's read: only a read that gets fewer samples than asked meets the end.
        ended_ = delivered < wanted;
    }
    std::fill(frame + delivered, frame + wanted, std::int16_t{0});
    return ended_;
}

} // namespace quelda
