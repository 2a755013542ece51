// A table of measurements per labelled interval of a TextGrid's tiers: one row per interval
// with a label that is not empty, and one per point of a point tier, tier by tier in the
// order chosen, item by item in time order. The columns:
//   tier, index (the item's number in its tier, from 1), label, start_s, end_s, duration_s,
//   frames, voiced_frames, f0_mean_hz, f0_median_hz, f0_min_hz, f0_max_hz, f0_sd_hz,
//   f1_25_hz, f1_50_hz, f1_75_hz, f2_25_hz, ..., b3_75_hz, f1_mean_hz, f2_mean_hz,
//   f3_mean_hz, b1_mean_hz, b2_mean_hz, b3_mean_hz, amplitude_db_mean, source.
// A frame belongs to an interval when its centre time t (the table's time_s) lies in
// [start, end). Over the interval's voiced frames: the mean, median (of an even count the
// mean of the middle two), least, greatest and standard deviation (sum of squares about the
// mean over n - 1) of f0; the mean of each formant and bandwidth (over the voiced frames
// that have it). F and B at 25, 50 and 75 % are the values at start + q (end - start), read
// as frame_values says; amplitude_db_mean is over all the interval's frames. A point has
// start_s = end_s = its time, no frames, and every value read at its time (f0 in the mean,
// median, least and greatest; no deviation). Sums are in double, in frame order.
//
// Numbers: start_s and end_s are the TextGrid's own, duration_s = end - start, each with the
// fewest digits that read back to the same double; counts are integers; every other value
// is rounded to a 32-bit float and written with the fewest digits that read back to it, as
// the frame table writes its floats. A value there is none of is an empty cell (null in
// JSON). source is "frames": the values come from the frame table; in a run with tracks it
// is "tracks": f0, voicing, formants and bandwidths are the tracks' (the amplitude the frame's).
//
// Memory stays flat: each tier's open interval gathers its frames as they pass; only its
// voiced f0 values are kept for the median, in storage reserved at the start for the
// longest chosen interval (at most its duration / frame step + 2 frames, and no more than
// the run's frames). Rows are written when the run ends; a run that ends with an error or an
// interrupt writes the rows of the intervals complete by then (in JSON with an "error").
#pragma once

#include "output/frame_receiver.hpp"
#include "output/frame_values.hpp"
#include "output/report.hpp"
#include "output/table_row.hpp"
#include "quelda/textgrid.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelda {

enum class interval_format { csv, tsv, json };

// Where f0, voicing and formants come from, as the column source says: the frame table's
// values, or in a run with tracks the tracks' (values_of in frame_values.hpp).
inline constexpr const char* interval_values_source = "frames";
inline constexpr const char* interval_tracks_source = "tracks";

// The format named by the extension of file_name (.csv, .tsv, .json in any case of letters);
// throws fatal_error (status 1, on standard error) for any other.
interval_format interval_format_for(const std::string& file_name);

// The column names in order.
std::vector<std::string> interval_columns();

// What a column holds.
enum class interval_column_type : std::uint8_t {
    text,    // tier, label, source
    count,   // index, frames, voiced_frames: a whole number of 64 bits
    seconds, // start_s, end_s, duration_s: a double, written with the fewest digits
    real,    // a measure, rounded to a 32-bit float when written; none (NaN) is empty
};

// One cell of a row, of its column's type.
struct interval_cell {
    std::string_view text;
    std::int64_t count = 0;
    double value = 0; // the seconds, or the measure
};

// What is measured of one row.
struct interval_measures {
    std::int64_t frames = 0;
    std::int64_t voiced_frames = 0;
    // f0 mean, median, least, greatest, deviation; the 3 formants' and bandwidths' values at
    // 25, 50, 75 %, then their means; amplitude_db_mean. NaN for none.
    std::array<double, 5> f0{};
    std::array<std::array<double, 3>, 6> at{};
    std::array<double, 6> mean{};
    double amplitude_db_mean = 0;
};

// The measuring of the rows as the frames pass, without a file.
class interval_measurer {
  public:
    struct row {
        const textgrid_tier* tier = nullptr;
        std::size_t item = 0; // in the tier
        bool done = false;    // measured whole
        bool tracks = false;  // its values are the tracks'
        interval_measures m;
    };

    // The rows of tiers, which outlive the measurer.
    explicit interval_measurer(std::vector<const textgrid_tier*> tiers);
    void begin(const run_description& run);
    void receive(const frame_record& frame);
    // Measures what is left: the run has ended.
    void finish();
    // Every row in the table's order; those not done are to be left out.
    const std::vector<row>& rows() const { return rows_; }
    // In a run with tracks the values are the tracks', and the frames come with them.
    bool reads_tracks() const { return layout_.tracks; }

  private:
    // A tier's rows [first, last), the next to close and the next value to read at a time.
    struct tier_cursor {
        bool points = false;
        std::size_t first = 0;
        std::size_t last = 0;
        std::size_t open = 0;
        std::size_t query = 0; // 3 a row for intervals, 1 for points
        // The open interval's sums.
        std::int64_t frames = 0;
        double f0_sum = 0;
        double f0_min = 0;
        double f0_max = 0;
        std::array<double, 6> sums{};
        std::array<std::int64_t, 6> counts{};
        double amplitude_sum = 0;
        std::vector<double> voiced_f0; // reserved at begin()
    };

    double query_time(const tier_cursor& cursor, std::size_t q) const;
    void resolve(tier_cursor& cursor, double before, const frame_values* left,
                 const frame_values* right);
    void close(tier_cursor& cursor);

    std::vector<row> rows_;
    std::vector<tier_cursor> cursors_;
    table_layout layout_;
    double dx_ = 0;
    frame_values previous_;
    bool has_previous_ = false;
};

// The interval table's columns, described once: each one's name, type and how a measured row
// gives its cell. The CSV, TSV and JSON tables write these, and the Python module's interval
// table takes its arrays from them.
struct interval_column {
    const char* name;
    interval_column_type type;
    int entry; // which of the measures of one kind (f0's five, the 18 values at, the 6 means)
    interval_cell (*cell)(const interval_measurer::row& row, int entry);
};

// Every column, in the table's order.
std::span<const interval_column> interval_column_list();

class interval_table final : public frame_receiver {
  public:
    // Creates (or empties) file_name at start-up ("** Error to open %s **"); the rows are of
    // tiers (of a grid that outlives the table), read from textgrid_name.
    // shown_name is the name messages give it, when it is written under a temporary one.
    interval_table(const std::string& file_name, const std::string& shown_name,
                   interval_format format, std::vector<const textgrid_tier*> tiers,
                   std::string textgrid_name);
    void begin(const run_description& run) override;
    void receive(const frame_record& frame) override { measurer_.receive(frame); }
    bool wants_tracks() const override { return measurer_.reads_tracks(); }
    // "** Error to write %s **" when a write has failed.
    void finish() override;
    void abandon(const std::string& message) override;

  private:
    void write_rows(const std::string* message);

    std::string name_;
    interval_format format_;
    std::string textgrid_name_;
    std::string speech_file_name_;
    report_file file_;
    interval_measurer measurer_;
    bool begun_ = false;
    bool ended_ = false;
};

} // namespace quelda
