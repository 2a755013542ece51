// quelda_track_page_tool [--vorbis] SPEECH CONDITIONS OUT: writes the web page of SPEECH as --html
// does, its frames given tracks as a stage over several frames gives them: the pitch track the
// pitch of each voiced frame, the formant tracks its first four formants. For the page's
// test of the tracks' lines and readout, whatever stage comes to fill them. With --vorbis
// the samples are carried as a long page carries them.

#include "quelda/error.hpp"
#include "run/conditions.hpp"
#include "run/memory_run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using namespace quelda;
    const bool vorbis = argc == 5 && std::strcmp(argv[1], "--vorbis") == 0;
    if (vorbis) {
        ++argv;
    } else if (argc != 4) {
        std::fputs("usage: quelda_track_page_tool [--vorbis] SPEECH CONDITIONS OUT\n", stderr);
        return 2;
    }
    try {
        memory_run analysed(argv[1]);
        run_request request;
        request.condition = read_condition_file(argv[2]);
        request.jobs = 1;
        analysed.run(request);
        if (analysed.failure()) {
            throw *analysed.failure();
        }
        memory_run::kept kept = analysed.contents();
        for (frame_record& f : kept.frames) {
            f.tracks.has_tracks = true;
            if (f.voiced) {
                f.tracks.f0_hz = static_cast<float>(f.result.pitch);
                const auto n = std::min<std::size_t>(frame_tracks::formant_count,
                                                     f.result.formant_frequency.size());
                for (std::size_t k = 0; k < n; ++k) {
                    f.tracks.formant_hz[k] = f.result.formant_frequency[k];
                    f.tracks.formant_bandwidth[k] = f.result.formant_bandwidth[k];
                }
                f.tracks.voicing_strength = 1.0F;
            }
        }
        const memory_run with_tracks(std::move(kept));
        with_tracks.write_page(argv[3], argv[3], true, vorbis);
    } catch (const fatal_error& error) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return 1;
    }
    return 0;
}
