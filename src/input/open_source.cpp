#include "input/open_source.hpp"

#include "input/audio_format.hpp"
#include "input/audio_source.hpp"
#include "input/file_kind.hpp"
#include "input/raw_source.hpp"
#include "quelda/error.hpp"

#include <algorithm>
#include <array>
#include <fstream>

namespace quelda {

namespace {

// The reader the file's first bytes call for. A file that cannot be read, or holds nothing,
// goes to the raw reader, which says "** Error to open %s **" or reads no samples.
container container_of(const std::string& name, const input_options& options) {
    std::array<unsigned char, magic_length> head{};
    std::size_t got = 0;
    if (!options.force_raw) {
        std::ifstream in(name, std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), head.size());
        got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
    }
    if (got == 0) {
        return container::raw;
    }
    return detect_container({head.data(), got}, name, options.force_raw);
}

} // namespace

std::unique_ptr<sample_source> open_source(const std::string& name, const input_options& options) {
    // Before the first bytes are looked at: opening a pipe would wait for a writer.
    check_speech_file_kind(name);
    const container kind = container_of(name, options);
    if (kind == container::raw) {
        auto raw = std::make_unique<raw_source>(name);
        if (options.channel > 1) {
            throw fatal_error("** Error to open " + name + ": --channel " +
                              std::to_string(options.channel) +
                              " asked, raw samples have 1 channel **");
        }
        return raw;
    }
    return std::make_unique<audio_source>(name, kind, options);
}

} // namespace quelda
