// The run as one self-contained web page: a waveform overview, a spectrogram (wide- and
// narrow-band) with the frames' pitch and formant values over it, a cursor that reads out a
// frame, zoom, and playback of the samples carried in the page. Frames with tracks (of a
// stage over several frames) carry them too: drawn as lines, read out beside the values. Nothing is
// fetched: the script, the styles and the data are all in the file, and its Content-Security-Policy
// allows nothing from elsewhere.
//
// Memory stays flat: the frames are written into the page as they come, in blocks of text
// (each frame's cells as the CSV table writes them); when the run ends the samples the run
// read are read back from the first, and the waveform's extremes per frame, the spectrogram
// columns and the audio (16-bit samples at the analysis rate) are written in blocks as they
// are read; the viewer's script comes last.
#pragma once

#include "output/frame_receiver.hpp"
#include "output/report.hpp"
#include "output/table_row.hpp"
#include "quelda/markup_text.hpp"
#include "quelda/sample_source.hpp"
#include "quelda/textgrid.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quelda {

struct html_options {
    bool audio = true; // carry the samples for playback
    // The tiers of a TextGrid of the speech, shown under the pitch; they outlive the writer.
    std::vector<const textgrid_tier*> tiers;
    // The speech file as typed, for the page of a run that ends before its first frame (a
    // condition error): the name and the message alone.
    std::string speech_file_name;
    // Carry the samples as Ogg Vorbis however short the speech (to test a long page's way).
    bool compressed_audio = false;
    // Threads that may encode a long page's audio (jobs - 1 of them beside the writer's).
    int jobs = 1;
};

// The most samples a page carries as they are (15 minutes at 10 kHz, 24 MB in the page); a
// longer page carries them as Ogg Vorbis, so that an hour's stays below 60 MB.
inline constexpr std::int64_t html_audio_limit_samples = 9'000'000;

// True when this build writes pages (it was built with FFTW).
bool html_pages_built();

class html_writer final : public frame_receiver {
  public:
    // The samples of the run again from the first, for the second reading.
    using source_opener = std::function<std::unique_ptr<sample_source>()>;
    // Creates (or empties) the file; "** Error to open %s **" when it cannot. The samples
    // are read again from what reopen gives when the run ends; without it the page has the
    // frames alone.
    html_writer(const std::string& file_name, const std::string& shown_name, source_opener reopen,
                const html_options& options);
    ~html_writer() override;
    void begin(const run_description& run) override;
    void receive(const frame_record& frame) override;
    // With tracks, each frame comes with them, the look-ahead later.
    bool wants_tracks() const override { return run_.tracks; }
    // "** Error to write %s **" when a write has failed.
    void finish() override;
    // Ends the page with the message and the frames received, keeping it a valid page.
    void abandon(const std::string& message) override;

  private:
    void end_page(const std::string* message);
    void write_failed_page(const std::string& message);
    void write_samples();

    std::string name_;
    report_file file_;
    source_opener reopen_;
    html_options options_;
    run_description run_;
    table_layout layout_;
    table_row row_;
    std::int64_t frames_ = 0;
    bool has_tracks_ = false; // a frame had tracks: the page names their cells
    bool begun_ = false;
    bool ended_ = false;
};

} // namespace quelda
