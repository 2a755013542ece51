/*
 * Screens a speech file by its mode, its SPHERE header text and its name's ending. The two checks
 * share no state: each throws fatal_error with cause open to refuse a file, and returns silently
 * otherwise, even when the file cannot be read. open_source runs the mode check before it reads
 * any bytes, and the coding check only once the container is known to be NIST.
 */
#include "input/file_kind.hpp"

#include "quelda/error.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sys/stat.h>

namespace quelda {

namespace {

// Only name is folded, so ending must be in lower case: "A.WAV" matches ".wav", but no name
// matches ".WAV".
bool ends_with_folded(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
        // tolower is undefined for negative values other than EOF, which non-ASCII bytes can be
        // where char is signed.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// The SPHERE header's field value of key ("sample_coding -s26 pcm,embedded-shorten-v2.00"
// gives "pcm,embedded-shorten-v2.00"); empty when the header has none.
std::string sphere_field(const std::string& header, std::string_view key) {
    std::size_t at = 0;
    while (at < header.size()) {
        // Without a newline find gives npos; the minimum makes the rest of the header the last
        // line, and end + 1 then ends the loop.
        const std::size_t end = std::min(header.find('\n', at), header.size());
        const std::string_view line(header.data() + at, end - at);
        if (line.substr(0, key.size()) == key && line.size() > key.size() &&
            (line[key.size()] == ' ' || line[key.size()] == '\t')) {
            // "key -TYPE value": the value after the type.
            const std::size_t type = line.find('-', key.size());
            // In "sample_coding -s26 pcm" the type starts at 14 and the blank after it is at 18,
            // so the value runs from 19. A line without a type or value is passed over.
            const std::size_t value = type == std::string_view::npos
                                          ? std::string_view::npos
                                          : line.find_first_of(" \t", type);
            if (value != std::string_view::npos) {
                std::string text(line.substr(value + 1));
                while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) {
                    text.pop_back();
                }
                return text;
            }
        }
        if (line.substr(0, 8) == "end_head") {
            break;
        }
        at = end + 1;
    }
    return {};
}

} // namespace

void check_speech_file_kind(const std::string& name) {
    // stat, unlike opening, never waits for a pipe's writer.
    struct stat info {};
    if (stat(name.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        throw fatal_error(fatal_error::cause::open, "** Error to open " + name + " **");
    }
}

void check_sphere_coding(const std::string& name) {
    // The header is text of 1024 bytes (its second line says how many; 1024 in practice).
    constexpr std::size_t header_bytes = 1024;
    std::ifstream in(name, std::ios::binary);
    std::string header(header_bytes, '\0');
    in.read(header.data(), static_cast<std::streamsize>(header.size()));
    // Drops the zero fill after a short read; a failed open leaves an empty header, hence no
    // refusal here.
    header.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    const std::string coding = sphere_field(header, "sample_coding");
    for (const char* compression : {"shorten", "wavpack", "shortpack"}) {
        // A substring test, because the compression may follow another item, as in
        // "pcm,embedded-shorten-v2.00".
        if (coding.find(compression) != std::string::npos) {
            throw fatal_error(fatal_error::cause::open,
                              "** Error to open " + name + ": its NIST SPHERE samples are " +
                                  compression + "-compressed (sample_coding " + coding +
                                  "), which libsndfile cannot read; sph2pipe decompresses them **");
        }
    }
}

// No stem is needed: ".wav" alone counts too.
bool named_like_a_recording(std::string_view name) {
    // Not ".mat": most MATLAB files hold no sound.
    static constexpr std::array<std::string_view, 18> endings{
        ".wav", ".flac", ".ogg", ".opus", ".mp3", ".aif",  ".aiff", ".aifc", ".au",
        ".snd", ".caf",  ".w64", ".rf64", ".sph", ".nist", ".voc",  ".xi",   ".wve"};
    return std::any_of(endings.begin(), endings.end(),
                       [name](std::string_view ending) { return ends_with_folded(name, ending); });
}

} // namespace quelda
