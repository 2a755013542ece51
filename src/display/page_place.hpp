// A place where pages go: it is told when something has been drawn and when a page is
// complete with its prompt, and it decides what that means (write a file, show a window and
// wait for a key). Adding a place for pages is adding one implementation of this.
#pragma once

#include "display/graphics_surface.hpp"

#include <cstdint>

namespace quelda {

class page_place {
  public:
    virtual ~page_place() = default;
    // The screen has been opened with this size. Throws fatal_error when the place cannot
    // take pages at all.
    virtual void open(screen_size) {}
    // Something has been drawn on the page being made.
    virtual void drawn() {}
    // Page g (from 0) is complete, its prompt written; returns when the page may be cleared.
    virtual void page_at_prompt(std::int64_t g) = 0;
    virtual void close() {}
    // Between frame columns, while the run waits for samples.
    virtual void idle() {}
    // False when the place turned out unable to show anything (no window could be opened).
    virtual bool shows_pages() const { return true; }
};

} // namespace quelda
