// The table's columns, described once: each one's name, unit, type and how a frame gives its
// cell. The CSV, TSV and JSON tables write these, and the Python module's Result takes its
// arrays, their types and its pandas frame from them; a new column is one entry here.
//   frame, time_s, amplitude, amplitude_db, analysed, voiced, pitch_hz, f0_hz, c_max, k1,
//   converged, then f1_hz, b1_hz, f2_hz, b2_hz, ..., f7_hz, b7_hz: the seven formant entries
//   of the largest order, empty beyond the run's p/2, so that every run has the same columns.
//   time_s = ((frame + r) L - N/2) / fs, r = read_ahead: the end of the frame's analysis
//   window less half a window, in whole microseconds, halves upward.
// A run with tracks appends track_f0_hz (empty when unvoiced), track_voiced, track_strength,
// track_f1_hz .. track_f4_hz and track_b1_hz .. track_b4_hz (empty where the tracks give
// none), each in fixed decimals: round(v 10^d) / 10^d, halves upward, d = 3 for f0, 4 for
// the strength and 1 for the formants, from the 32-bit float the tracks hold.
#pragma once

#include "quelda/analysis_condition.hpp"
#include "quelda/frame_record.hpp"
#include "quelda/run_description.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace quelda {

struct table_cell {
    enum class kind : std::uint8_t { empty, integer, real, microseconds, fixed };
    kind what = kind::empty;
    std::int64_t integer = 0;  // the integer, the time in microseconds, or value 10^decimals
    float real = 0.0F;         // the float a real or a fixed cell was made of
    std::uint8_t decimals = 0; // of a fixed cell
};

// What a row needs of the run, fixed once the pre-scan is done.
struct table_layout {
    int fs = 0;
    int L = 0;
    int N = 0;
    int read_ahead = 0;
    int formant_entries = 0; // p / 2: the formant columns beyond it are empty
    bool tracks = false;     // the track columns follow the others
};

table_layout table_layout_of(const run_description& run);

// What a column holds.
enum class column_type : std::uint8_t {
    count,          // a whole number of 64 bits (the frame number)
    whole,          // a whole number within 32 bits, never empty
    real,           // a 32-bit float as stored; empty when not finite
    seconds,        // a time in whole microseconds, written as seconds with six decimals
    flag,           // 1 or 0; empty where it does not apply
    optional_whole, // a whole number within 32 bits; empty where it does not apply
    fixed,          // a 32-bit float in fixed decimals; empty where it does not apply
};

// Where the module's Result keeps a column: an array of its own, or a column of the
// frames x (p/2) arrays of the formant frequencies and bandwidths.
enum class column_group : std::uint8_t { own, formant_frequency, formant_bandwidth, track };

struct table_column {
    const char* name;
    const char* unit; // "" for none
    column_type type;
    column_group group;
    int entry; // for a formant column, the entry from 0; else 0
    table_cell (*cell)(const frame_record& frame, const table_layout& layout, int entry);
};

inline constexpr int max_formant_columns = max_lpc_order / 2;
inline constexpr int fixed_table_columns = 11; // the columns before the formants
inline constexpr int table_column_count = fixed_table_columns + 2 * max_formant_columns;
inline constexpr int track_column_count = 3 + 2 * frame_tracks::formant_count;
inline constexpr int all_table_column_count = table_column_count + track_column_count;

// Every column, in the table's order; with tracks, the track columns after the others.
std::span<const table_column> table_column_list(bool tracks = false);

// The column names in order.
std::vector<std::string> table_columns(bool tracks = false);

// ((frame + read_ahead) L - N/2) / fs in microseconds, halves upward (also when negative),
// exact while 2 (frame + read_ahead) L stays below 9.2e12 (over four years at 32000 Hz).
// In a run it is never negative: read_ahead = (N / L) / 2 puts the window's end past N/2.
std::int64_t window_centre_microseconds(std::int64_t frame, int read_ahead, int L, int N, int fs);

} // namespace quelda
