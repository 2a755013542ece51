/*
 * Keeps the samples a run reads and plays them back as a new source. recording_source passes each
 * frame on to its reader and also to add(), which appends to the temporary store if there is one
 * and to held_ otherwise. replay() picks the matching reader, and for the store that reader must
 * have its pre_scan() called before read_frame().
 */
#include "run/recorded_samples.hpp"

#include "input/memory_source.hpp"

#include <algorithm>
#include <cstdlib>

namespace quelda {

class replayed_samples final : public sample_source {
  public:
    explicit replayed_samples(recorded_samples& from) : from_(from) {}
    speech_scan pre_scan(int /*analysis_rate_hz*/) override {
        from_.store_->start_reading(from_.count_);
        ended_ = false;
        return {from_.count_, from_.peak_magnitude_};
    }
    bool read_frame(std::int16_t* frame, int L) override {
        const auto wanted = static_cast<std::size_t>(L);
        // With 100 samples left and L = 160, 100 are read, 60 zeros follow and the result is true;
        // later calls give all zeros. If the data ends exactly on a frame, that frame still
        // returns false and the next one true.
        const std::size_t got = ended_ ? 0 : from_.store_->read(frame, wanted);
        std::fill(frame + got, frame + wanted, std::int16_t{0});
        ended_ = ended_ || got < wanted;
        return ended_;
    }
    source_info info() const override { return {}; }

  private:
    recorded_samples& from_;
    bool ended_ = false;
};

std::shared_ptr<recorded_samples> recorded_samples::make() {
    std::optional<sample_store> store = sample_store::make();
    if (!store) {
        return nullptr;
    }
    auto kept = std::make_shared<recorded_samples>();
    kept->store_ = std::move(store);
    return kept;
}

std::shared_ptr<recorded_samples> recorded_samples::in_memory(std::vector<std::int16_t> x) {
    auto kept = std::make_shared<recorded_samples>();
    kept->held_ = std::move(x);
    kept->count_ = static_cast<std::int64_t>(kept->held_.size());
    for (const std::int16_t v : kept->held_) {
        // Widened to 32 bits first, so that -32768 gives 32768, which 16 bits cannot hold.
        kept->peak_magnitude_ = std::max(kept->peak_magnitude_, std::abs(std::int32_t{v}));
    }
    return kept;
}

void recorded_samples::add(const std::int16_t* x, std::size_t n) {
    if (failed_) {
        return;
    }
    if (!store_) {
        held_.insert(held_.end(), x, x + n);
    } else if (!store_->write(count_, x, n)) {
        failed_ = true;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        peak_magnitude_ = std::max(peak_magnitude_, std::abs(std::int32_t{x[i]}));
    }
    count_ += static_cast<std::int64_t>(n);
}

std::unique_ptr<sample_source> recorded_samples::replay() {
    if (!store_) {
        return std::make_unique<memory_source>(std::span<const std::int16_t>(held_));
    }
    // The source refers back to this object for store, count and peak, so the recording must
    // outlive it.
    return std::make_unique<replayed_samples>(*this);
}

speech_scan recording_source::pre_scan(int analysis_rate_hz) {
    return speech_.pre_scan(analysis_rate_hz);
}

bool recording_source::read_frame(std::int16_t* frame, int L) {
    const bool end = speech_.read_frame(frame, L);
    // ended_ is tested before it is updated, so the frame that meets the end is still kept whole:
    // 1000 samples at L = 160 are kept as seven frames, 1120 samples. Reads after that add
    // nothing.
    if (!ended_) {
        into_.add(frame, static_cast<std::size_t>(L));
    }
    ended_ = ended_ || end;
    return end;
}

} // namespace quelda
