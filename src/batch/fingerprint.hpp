// The fingerprint of an input's outputs: FNV-1a (64 bits) over the input's size and
// modification time (nanoseconds), the FNV-1a hash of its condition file's content, the
// options that change the outputs and the program's version, as 16 hexadecimal digits. A
// resume redoes an input whose fingerprint has changed.
#pragma once

#include "quelda/fnv1a.hpp"

#include <string>

namespace quelda::batch {

// "missing" in place of the size and time, or of the content hash, for a file that cannot be
// read: a file that appears later changes the fingerprint.
std::string fingerprint(const std::string& input_name, const std::string& conditions_hash,
                        const std::string& output_options);

// The content hash of a regular condition file, as 16 hexadecimal digits: of its first
// max_condition_file_bytes bytes (as far as the reader reads), and of its size too when it is
// longer. "missing" when it cannot be read, "not-a-file" for anything but a regular file
// (which is not read).
std::string content_hash(const std::string& file_name);

} // namespace quelda::batch
