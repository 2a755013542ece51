// Where the results of a run go: the report, a table, anything else that takes each frame
// column's values. A receiver is made during start-up (its file created then), begun after
// the pre-scan, given every frame in frame order, and then either finished (a normal end) or
// abandoned (an error or an interrupt), keeping what it has written.
#pragma once

#include "quelda/frame_record.hpp"
#include "quelda/run_description.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace quelda {

// Makes a receiver's text of one frame from that frame alone, on any thread; never throws.
class frame_text_maker {
  public:
    virtual ~frame_text_maker() = default;
    // Writes the text of frame to out and returns its length; 0 when it needs more than
    // capacity characters (the receiver then makes it when the frame is received).
    virtual std::size_t make_text(const frame_record& frame, char* out,
                                  std::size_t capacity) const noexcept = 0;
};

class frame_receiver {
  public:
    virtual ~frame_receiver() = default;
    virtual void begin(const run_description& run) = 0;
    // False when begin() and the rest read nothing of the pre-scan (the counts, the peak):
    // the run may then give open counts and decode the recording behind the frames.
    virtual bool reads_scan() const { return true; }
    virtual void receive(const frame_record& frame) = 0;
    // A receiver whose text of a frame depends on that frame alone gives its maker, so that
    // the frame workers make the text ahead; null when it has none. Asked after begin();
    // the maker lasts as long as the receiver.
    virtual const frame_text_maker* text_maker() const { return nullptr; }
    // The frame with the text that text_maker() made of it, valid during the call: the
    // receiver writes the text as receive() would have written it.
    virtual void receive_made(const frame_record& frame, std::string_view /*text*/) {
        receive(frame);
    }
    // In a run with tracks, true when this receiver reads them: it then gets each frame once
    // its tracks are decided, the look-ahead later. Asked after begin().
    virtual bool wants_tracks() const { return false; }
    // Writes out what is buffered; throws fatal_error when a write has failed.
    virtual void finish() = 0;
    // The run ends with message (an error or an interrupt): keep every frame received.
    virtual void abandon(const std::string& /*message*/) {}
};

} // namespace quelda
