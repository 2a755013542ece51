// Standard error sent to /dev/null for a while: libraries that print notes there with no
// way to quiet them are called under it.
//   libmpg123, which libsndfile 1.2 decodes MPEG audio with (and probes every file it does
//   not know with): while a file is opened, and while MPEG audio is decoded;
//   libasound, which SDL's ALSA driver opens devices with: while the audio input is sought.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quelda {

class standard_error_muted {
  public:
    explicit standard_error_muted(bool mute) {
        if (!mute) {
            return;
        }
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) {
            dup2(null, STDERR_FILENO);
        }
        if (null >= 0) {
            close(null);
        }
    }
    ~standard_error_muted() {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
        }
    }
    standard_error_muted(const standard_error_muted&) = delete;
    standard_error_muted& operator=(const standard_error_muted&) = delete;

  private:
    int saved_ = -1;
};

} // namespace quelda
