// quelda_source_dump FILE RATE OUT: writes to OUT, as bare 16-bit samples, what the frame
// loop gets from the speech file FILE at the analysis rate RATE, and prints the name of the
// engine libsoxr chooses for the file's rate in this process's environment.

#include "input/open_source.hpp"
#include "input/resampler.hpp"
#include "quelda/error.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    using namespace quelda;
    if (argc != 4) {
        std::fputs("usage: quelda_source_dump FILE RATE OUT\n", stderr);
        return 2;
    }
    try {
        const int rate = std::atoi(argv[2]);
        input_options options;
        options.notes = nullptr;
        const auto source = open_source(argv[1], options);
        const speech_scan scan = source->pre_scan(rate);
        std::FILE* out = std::fopen(argv[3], "wb");
        if (out == nullptr) {
            std::perror(argv[3]);
            return 1;
        }
        std::array<std::int16_t, 500> frame{};
        std::int64_t left = scan.sample_count;
        bool end = false;
        while (!end) {
            end = source->read_frame(frame.data(), static_cast<int>(frame.size()));
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(left, static_cast<std::int64_t>(frame.size())));
            std::fwrite(frame.data(), sizeof(std::int16_t), n, out);
            left -= static_cast<std::int64_t>(n);
        }
        std::fclose(out);
        const resampler r(static_cast<double>(source->info().source_rate_hz), rate, argv[1]);
        std::printf("%s\n", r.engine());
    } catch (const fatal_error& e) {
        std::fprintf(stderr, "%s\n", e.message().c_str());
        return 1;
    }
    return 0;
}
