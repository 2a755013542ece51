// Watching for work before sleeping: a thread that expects it within microseconds polls a
// condition, pausing the core between polls, rather than pay for a sleep and a wake-up.
#pragma once

#include <chrono>

namespace quelda {

// Watches until ready() or the time is over; returns ready().
template <class Ready> bool watch_for(Ready ready, std::chrono::microseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    for (int polls = 0;; ++polls) {
        if (ready()) {
            return true;
        }
        if ((polls & 15) == 15 && std::chrono::steady_clock::now() > until) {
            return ready();
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
}

} // namespace quelda
