/*
 * Gives a file its temporary name, syncs it and renames it to its final name. A caller writes
 * under temporary_beside's name, calls sync_file, then put_into_place, or rename_into_place to
 * handle a failure itself.
 */
#include "output/output_files.hpp"

#include "quelda/error.hpp"
#include "quelda/fnv1a.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quelda {

namespace fs = std::filesystem;

fs::path temporary_name(const fs::path& folder, const std::string& name,
                        const std::string& suffix) {
    constexpr std::size_t longest_file_name = 255;
    std::string hidden = "." + name + suffix;
    if (hidden.size() > longest_file_name) {
        // The limit counts the dot and the suffix too: with .part, a name of 249 bytes makes
        // exactly 255 and is kept, while one of 250 makes 256 and is hashed.
        hidden = ".quelda-" + hash_text(name) + suffix;
    }
    return folder / hidden;
}

fs::path temporary_beside(const fs::path& file) {
    return temporary_name(file.parent_path(), file.filename().string(), ".part");
}

void sync_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool rename_into_place(const fs::path& part, const fs::path& file) {
    if (std::rename(part.c_str(), file.c_str()) == 0) {
        return true;
    }
    // Removing the temporary may change errno, so the reason the rename failed is set aside and
    // put back for the caller.
    const int why = errno;
    std::error_code error;
    fs::remove(part, error);
    errno = why;
    return false;
}

void put_into_place(const fs::path& part, const fs::path& file, std::string_view program) {
    if (!rename_into_place(part, file)) {
        throw fatal_error(fatal_error::cause::write,
                          std::string(program) + ": cannot rename " + part.string() + " to " +
                              file.string() + ": " + std::strerror(errno) + "\n",
                          1, fatal_error::channel::standard_error);
    }
}

} // namespace quelda
