#include "batch/folder_lock.hpp"

#include "quelda/error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace quelda::batch {

namespace fs = std::filesystem;

folder_lock::folder_lock(const fs::path& dir) {
    lock(dir, 0, 0); // a length of 0: to the end of the file and past it
}

folder_lock::folder_lock(const fs::path& dir, std::int64_t begin, std::int64_t end) {
    if (end > begin) {
        lock(dir, 1 + begin, end - begin);
    }
}

folder_lock::~folder_lock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void folder_lock::lock(const fs::path& dir, std::int64_t start, std::int64_t length) {
    const fs::path file = dir / folder_lock_name;
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        throw fatal_error("quelda-batch: cannot write in " + dir.string() + ": " +
                              std::strerror(errno) + "\n",
                          1, fatal_error::channel::standard_error);
    }
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(start);
    range.l_len = static_cast<off_t>(length);
    int result = 0;
    while ((result = ::fcntl(fd_, F_OFD_SETLK, &range)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        const int why = errno;
        ::close(fd_);
        fd_ = -1;
        if (why == EAGAIN || why == EACCES) {
            throw fatal_error("quelda-batch: another quelda-batch is writing in " + dir.string() +
                                  " (it holds " + file.string() +
                                  "); wait for it to end, or give another --out\n",
                              1, fatal_error::channel::standard_error);
        }
        throw fatal_error("quelda-batch: cannot lock the output folder " + dir.string() + " (" +
                              file.string() + "): " + std::strerror(why) + "\n",
                          1, fatal_error::channel::standard_error);
    }
}

} // namespace quelda::batch
