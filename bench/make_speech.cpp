// quelda_make_speech SAMPLES FILE: writes SAMPLES samples of the benchmarks' speech-like
// signal (10 kHz, seed 36000) as raw 16-bit little-endian samples. The build comparison of
// the tests analyses an hour of it.

#include "speech_like.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: quelda_make_speech SAMPLES FILE\n", stderr);
        return 1;
    }
    const long long count = std::atoll(argv[1]);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (count < 0 || out == nullptr) {
        std::fprintf(stderr, "quelda_make_speech: cannot write %s\n", argv[2]);
        return 1;
    }
    quelda_bench::speech_like source(10000, 36000);
    std::vector<std::int16_t> segment;
    long long written = 0;
    while (written < count) {
        segment.clear();
        source.next_segment(segment);
        for (const std::int16_t s : segment) {
            if (written == count) {
                break;
            }
            const auto u = static_cast<std::uint16_t>(s);
            std::fputc(u & 0xFF, out);
            std::fputc(u >> 8, out);
            ++written;
        }
    }
    if (std::fclose(out) != 0) {
        std::fprintf(stderr, "quelda_make_speech: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
