#include "run/track_stage.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quelda {

track_stage::track_stage(const track_tables& tables)
    : tables_(tables), chain_(std::make_unique<track_chain>()),
      work_(std::make_unique<track_work>()), inputs_(std::make_unique<track_frame_inputs>()) {
    start_track_chain(*chain_, tables);
    // A frame waits for the columns that complete its span, then for the chain's look-ahead.
    ring_size_ = tables.delay + track_lookahead_frames(tables) + 4;
    ring_ = std::make_unique<tracked_frame[]>(static_cast<std::size_t>(ring_size_));
    const auto L = static_cast<std::size_t>(tables.L);
    shown_ = std::make_unique<std::int16_t[]>(static_cast<std::size_t>(ring_size_) * L);
    for (std::int64_t i = 0; i < ring_size_; ++i) {
        ring_[i].shown = {shown_.get() + static_cast<std::size_t>(i) * L, L};
    }
    texts_ = std::make_unique<char[]>(static_cast<std::size_t>(ring_size_) * max_text_makers *
                                      text_room);
    const auto S = static_cast<std::size_t>(tables.span_length);
    const std::size_t tail = static_cast<std::size_t>(tables.delay) * L;
    last_span_ = std::make_unique<std::int16_t[]>(S + tail); // zeros after the span
}

void track_stage::push(const frame_column& column, std::span<const std::int16_t> shown,
                       std::span<const int> makers) {
    if (pushed_ - given_ >= ring_size_) {
        throw std::logic_error("track stage: more frames waiting than its ring holds");
    }
    tracked_frame& entry = ring_[pushed_ % ring_size_];
    entry.record = column.record;
    entry.end_of_data = column.end_of_data;
    const std::int64_t at = pushed_ % ring_size_;
    std::copy_n(shown.begin(), std::min(shown.size(), entry.shown.size()),
                shown_.get() + static_cast<std::size_t>(at) * entry.shown.size());
    char* texts = texts_.get() + static_cast<std::size_t>(at) * max_text_makers * text_room;
    for (std::size_t i = 0; i < entry.texts.size(); ++i) {
        const std::string_view text =
            i < makers.size() ? column.text(makers[i]) : std::string_view();
        text.copy(texts + i * text_room, std::min(text.size(), text_room));
        entry.texts[i] = {texts + i * text_room, std::min(text.size(), text_room)};
    }
    ++pushed_;
    std::memcpy(last_span_.get(), column.track_span,
                sizeof(std::int16_t) * static_cast<std::size_t>(tables_.span_length));
    if (column.has_track_inputs) {
        push_track_frame(*chain_, *column.track_inputs);
        ++inputs_pushed_;
    }
}

void track_stage::finish() {
    finishing_ = true;
}

const tracked_frame* track_stage::take() {
    for (;;) {
        frame_tracks tracks;
        if (take_track_frame(*chain_, tracks)) {
            tracked_frame& entry = ring_[given_ % ring_size_];
            entry.record.tracks = tracks;
            ++given_;
            return &entry;
        }
        if (!finishing_) {
            return nullptr;
        }
        if (inputs_pushed_ < pushed_) {
            // Frame inputs_pushed_ + 1, from the newest span, whose first frame is
            // pushed_ - delay: k frames after it, k L samples on.
            const std::int64_t k = inputs_pushed_ + 1 - (pushed_ - tables_.delay);
            track_inputs_of(tables_, last_span_.get() + k * tables_.L, *work_, *inputs_);
            push_track_frame(*chain_, *inputs_);
            ++inputs_pushed_;
            continue;
        }
        if (!chain_->finishing) {
            finish_track_chain(*chain_);
            continue;
        }
        return nullptr;
    }
}

} // namespace quelda
