// The files Praat opens, in its long text format ("ooTextFile"), UTF-8, for one run:
//   DIR/STEM.TextGrid   a tier "voiced" whose intervals labelled "V" are the stretches of
//                       voiced frames (a boundary halfway between the centres of a voiced and
//                       an unvoiced frame), then every tier of the input TextGrid, if any;
//   DIR/STEM.PitchTier  a point per voiced frame: its centre time (the table's time_s) and f0;
//   DIR/STEM.Formant    a frame per frame column, x1 the first centre and dx = L / fs apart,
//                       with the report's entries above 90 Hz as F1..F4 and their bandwidths
//                       (none for a frame that was not analysed), intensity (amplitude/32768)^2.
// STEM is the speech file's name without its folder and last extension. The time domain is
// from 0 (or the TextGrid's start) to the end of the samples (or past the last frame, or the
// TextGrid's end). Times are written with the fewest digits that read back to the same
// double, frequencies to the same float. Memory stays flat: the files are written as the
// frames pass, their counts and end time filled in when the run ends (also after an error or
// an interrupt, so that the files hold every frame so far).
#pragma once

#include "output/frame_receiver.hpp"
#include "output/frame_values.hpp"
#include "output/report.hpp"
#include "output/table_row.hpp"
#include "quelda/textgrid.hpp"

#include <array>
#include <cstdio>
#include <string>

namespace quelda {

// The three files' names in dir for the speech file, in the order above.
std::array<std::string, 3> praat_file_names(const std::string& dir,
                                            const std::string& speech_file_name);

class praat_files final : public frame_receiver {
  public:
    // Makes dir when missing and creates the three files; grid (null for none) outlives this.
    praat_files(const std::string& dir, const std::string& speech_file_name, const textgrid* grid);
    void begin(const run_description& run) override;
    void receive(const frame_record& frame) override;
    // "** Error to write %s **" when a write has failed.
    void finish() override;
    void abandon(const std::string& message) override;

  private:
    // A number written later in a field of blanks kept for it.
    struct later_number {
        long at = -1;
    };
    later_number keep_room(std::FILE* out);
    void fill(std::FILE* out, later_number field, const std::string& text);
    void end_stretch(double end);
    void close_files();

    std::array<std::string, 3> names_;
    const textgrid* grid_;
    report_file textgrid_file_;
    report_file pitch_file_;
    report_file formant_file_;
    table_layout layout_;
    double dx_ = 0;
    double x1_ = 0; // the first frame's time
    double xmin_ = 0;
    double samples_end_ = 0;
    later_number grid_xmax_, tier_xmax_, interval_count_, pitch_xmax_, point_count_, formant_xmax_,
        frame_count_;
    std::int64_t intervals_ = 0;
    std::int64_t points_ = 0;
    std::int64_t frames_ = 0;
    // The stretch of frames of one voicing so far.
    bool stretch_voiced_ = false;
    double stretch_start_ = 0;
    frame_values previous_;
    bool begun_ = false;
    bool ended_ = false;
};

} // namespace quelda
