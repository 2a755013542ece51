// The audio reader (libsndfile, the channel mix and the resampler) on arbitrary bytes as the
// file: a file that begins with an audio container's magic word is decoded, anything else is
// raw samples. Either the file is refused with status 1, or its pre-scan and every frame keep
// what every reader promises, at the sample's rate and at the longest frame.

#include "fuzz_files.hpp"
#include "input/open_source.hpp"
#include "quelda/error.hpp"
#include "speech_reading.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelda;
    const std::string name = fuzzing::scratch_folder::get().write("speech", data, size);
    input_options options;
    options.notes = nullptr;
    for (const int L : {100, max_frame_length}) {
        try {
            const auto source = open_source(name, options);
            const speech_scan scan = source->pre_scan(10000);
            fuzzing::read_every_frame(*source, scan, L);
        } catch (const fatal_error& error) {
            fuzzing::check(error.status() == 1, "a speech file refused with a status other than 1");
            return 0;
        }
    }
    return 0;
}
