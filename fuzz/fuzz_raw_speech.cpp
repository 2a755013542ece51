// The raw speech reader on arbitrary bytes as the file, at the sample's conditions and at the
// longest frame: the pre-scan and every frame, checked against the bytes themselves.

#include "fuzz_files.hpp"
#include "input/open_source.hpp"
#include "speech_reading.hpp"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quelda;
    using fuzzing::check;
    const std::string name = fuzzing::scratch_folder::get().write("speech.raw", data, size);
    for (const int L : {100, max_frame_length}) {
        const auto source = open_source(name, input_options{});
        const speech_scan scan = source->pre_scan(10000);
        check(scan.sample_count == static_cast<std::int64_t>(size / 2),
              "the sample count is not the length in bytes div 2");
        const auto samples = fuzzing::read_every_frame(*source, scan, L);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto word = static_cast<std::uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
            check(samples[i] == static_cast<std::int16_t>(word),
                  "a sample is not its little-endian word");
        }
    }
    return 0;
}
