#include "batch/folder_lock.hpp"

#include "batch/batch_error.hpp"
#include "quelda/error.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quelda::batch {

namespace fs = std::filesystem;

namespace {

struct flock range_of(short type, std::int64_t start, std::int64_t length) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = static_cast<off_t>(start);
    range.l_len = static_cast<off_t>(length); // 0: to the end of the file and past it
    return range;
}

// 0, or the errno of a lock that could not be set (EAGAIN or EACCES: another run holds it).
int set_lock(int fd, int command, struct flock range) {
    while (::fcntl(fd, command, &range) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

} // namespace

folder_lock::folder_lock(const fs::path& dir) {
    open(dir);
    if (const int error = set_lock(fd_, F_OFD_SETLK, range_of(F_WRLCK, 1, 0)); error != 0) {
        give_up(error);
    }
}

folder_lock::folder_lock(const fs::path& dir, std::int64_t begin, std::int64_t end,
                         const std::string& identity) {
    open(dir);
    // While byte 0 is held, the identity in the file and the places held change together.
    if (const int error = set_lock(fd_, F_OFD_SETLKW, range_of(F_WRLCK, 0, 1)); error != 0) {
        give_up(error);
    }
    struct flock held = range_of(F_WRLCK, 1, 0);
    if (::fcntl(fd_, F_OFD_GETLK, &held) != 0) {
        give_up(errno);
    }
    const std::string text = identity + "\n";
    if (held.l_type == F_UNLCK) {
        // Nobody runs: the folder is this list's now.
        if (::ftruncate(fd_, 0) != 0 ||
            ::pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            give_up(errno);
        }
    } else {
        // Shards run: only those of the same list may join them.
        std::string theirs(text.size() + 1, '\0');
        if (::pread(fd_, theirs.data(), theirs.size(), 0) != static_cast<ssize_t>(text.size()) ||
            theirs.compare(0, text.size(), text) != 0) {
            give_up(EAGAIN);
        }
    }
    if (end > begin) {
        if (const int error = set_lock(fd_, F_OFD_SETLK, range_of(F_WRLCK, 1 + begin, end - begin));
            error != 0) {
            give_up(error);
        }
    }
    set_lock(fd_, F_OFD_SETLK, range_of(F_UNLCK, 0, 1));
}

folder_lock::~folder_lock() {
    ::close(fd_);
}

void folder_lock::open(const fs::path& dir) {
    dir_ = dir;
    fd_ = ::open((dir / folder_lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        refuse("cannot write in " + dir.string() + ": " + std::strerror(errno),
               fatal_error::cause::write);
    }
}

void folder_lock::give_up(int error) {
    ::close(fd_);
    const fs::path file = dir_ / folder_lock_name;
    if (error == EAGAIN || error == EACCES) {
        refuse("another quelda-batch is writing in " + dir_.string() + " (it holds " +
                   file.string() + "); wait for it to end, or give another --out",
               fatal_error::cause::output_refused);
    }
    refuse("cannot lock the output folder " + dir_.string() + " (" + file.string() +
               "): " + std::strerror(error),
           fatal_error::cause::write);
}

} // namespace quelda::batch
