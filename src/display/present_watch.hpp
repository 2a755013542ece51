// Told when a live window shows what has been drawn: the run measures from it how long a
// frame takes from its last sample to the screen.
#pragma once

#include <chrono>

namespace quelda {

class present_watch {
  public:
    virtual ~present_watch() = default;
    // Every frame column drawn so far is on the screen.
    virtual void presented(std::chrono::steady_clock::time_point when) = 0;
    // The screen is paused: the columns drawn so far are not shown as they come.
    virtual void paused() = 0;
};

} // namespace quelda
