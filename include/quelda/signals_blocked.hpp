// While a signals_blocked lives, its thread blocks every signal; a thread started then takes
// that mask with it and keeps it, so that Ctrl+C, SIGTERM, SIGHUP and SIGPIPE reach the run's
// own thread, the one that turns them into the end of the run. The starter's own mask comes
// back when the guard ends, also when starting a thread throws.
#pragma once

#include <csignal>
#include <pthread.h>

namespace quelda {

class signals_blocked {
  public:
    signals_blocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &before_);
    }
    ~signals_blocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    signals_blocked(const signals_blocked&) = delete;
    signals_blocked& operator=(const signals_blocked&) = delete;

  private:
    sigset_t before_;
};

} // namespace quelda
