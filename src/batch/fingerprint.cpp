/*
 * Reduces files and settings to FNV-1a digits that can be compared later. One function hashes
 * content up to a limit, the other hashes labelled text; the second takes the conditions' hash as
 * a parameter, so one result can serve many inputs.
 */
#include "batch/fingerprint.hpp"

#include "run/command_line.hpp"
#include "run/conditions.hpp"

#include <fstream>
#include <sys/stat.h>

namespace quelda::batch {

std::string content_hash(const std::string& file_name) {
    struct stat st {};
    if (stat(file_name.c_str(), &st) != 0) {
        return "missing";
    }
    // Tested before the open, since opening a named pipe for reading can block until a writer
    // comes.
    if (!S_ISREG(st.st_mode)) {
        return "not-a-file";
    }
    std::ifstream in(file_name, std::ios::binary);
    if (!in) {
        return "missing";
    }
    constexpr auto limit = static_cast<std::size_t>(max_condition_file_bytes);
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        return "missing";
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A file of exactly the limit has nothing left to peek at and gets the plain hash; one byte
    // more and the size is hashed in too.
    if (bytes.size() < limit || in.peek() == std::char_traits<char>::eof()) {
        return hash_digits(fnv1a_64(bytes));
    }
    return hash_digits(fnv1a_64("\nsize=" + std::to_string(st.st_size), fnv1a_64(bytes)));
}

std::string fingerprint(const std::string& input_name, const std::string& conditions_hash,
                        const std::string& output_options) {
    std::string text;
    struct stat st {};
    if (stat(input_name.c_str(), &st) == 0) {
        text = "size=" + std::to_string(st.st_size) +
               "\nmtime=" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    } else {
        text = "input=missing";
    }
    text += "\nconditions=" + conditions_hash + "\noptions=" + output_options +
            "\nversion=" + version_text();
    return hash_digits(fnv1a_64(text));
}

} // namespace quelda::batch
