#include "input/file_kind.hpp"

#include "quelda/error.hpp"

#include <sys/stat.h>

namespace quelda {

void check_speech_file_kind(const std::string& name) {
    // stat, unlike opening, never waits for a pipe's writer.
    struct stat info {};
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw fatal_error("** Error to open " + name + " **");
    }
}

} // namespace quelda
