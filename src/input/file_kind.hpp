// A speech file is read twice, once for its length and peak and once frame by frame, so it
// must be a regular file (a link to one will do). A directory, a pipe, a terminal, a socket
// or a device (/dev/zero, /dev/urandom, a disk) is refused before anything is read from it:
// opening a pipe would wait for a writer, and a device has no length or no end.
#pragma once

#include <string>

namespace quelda {

// "** Error to open %s **" when name is there and is not a regular file; a name that is not
// there is left to the reader, which cannot open it.
void check_speech_file_kind(const std::string& name);

} // namespace quelda
