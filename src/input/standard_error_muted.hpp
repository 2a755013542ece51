// Standard error sent to /dev/null for a while: libraries that print notes there with no
// way to quiet them are called under it.
//   libmpg123, which libsndfile 1.2 decodes MPEG audio with (and probes every file it does
//   not know with): while a file is opened, and while MPEG audio is decoded;
//   libasound, which SDL's ALSA driver opens devices with: while the audio input is sought.
// Standard error belongs to the process: when several readers mute it at once (analyses in
// threads of one process), the first one saves and redirects it and the last one gives it
// back, so that it is never left pointing at /dev/null.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace quelda {

class standard_error_muted {
  public:
    explicit standard_error_muted(bool mute) : mute_(mute) {
        if (!mute_) {
            return;
        }
        process_muting& m = muting();
        const std::lock_guard<std::mutex> held(m.lock);
        if (m.count++ > 0) {
            return;
        }
        std::fflush(stderr);
        m.saved = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (m.saved >= 0 && null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        if (null >= 0) {
            close(null);
        }
    }
    ~standard_error_muted() {
        if (!mute_) {
            return;
        }
        process_muting& m = muting();
        const std::lock_guard<std::mutex> held(m.lock);
        if (--m.count > 0) {
            return;
        }
        if (m.saved >= 0) {
            dup2(m.saved, STDERR_FILENO);
            close(m.saved);
            m.saved = -1;
        }
    }
    standard_error_muted(const standard_error_muted&) = delete;
    standard_error_muted& operator=(const standard_error_muted&) = delete;

  private:
    struct process_muting {
        std::mutex lock;
        int count = 0;  // mutes in force
        int saved = -1; // standard error as it was before the first of them
    };
    static process_muting& muting() {
        static process_muting m;
        return m;
    }
    bool mute_;
};

} // namespace quelda
