/*
 * Defines the table's columns as one compile-time array that pairs each name, unit and type with a
 * function making the cell from a frame. These functions share one signature, so a caller can walk
 * table_column_list and call cell with the frame, the layout and the column's own entry, without
 * knowing which column it has. table_layout_of supplies the run's lengths and formant count that
 * some of them need. The track columns stand last, so the list without tracks is a prefix of the
 * full one.
 */
#include "output/table_columns.hpp"

#include <array>
#include <cmath>

namespace quelda {

namespace {

table_cell integer_cell(std::int64_t value) {
    return {table_cell::kind::integer, value, 0.0F};
}

// A NaN or an infinity is kept in the cell as it is; cell_text later gives it no text.
table_cell real_cell(float value) {
    return {table_cell::kind::real, 0, value};
}

// v in d decimals, halves upward; empty when not finite.
table_cell fixed_cell(float value, int decimals) {
    if (!std::isfinite(value)) {
        return {};
    }
    double scale = 1.0;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10.0;
    }
    // Adding 0.5 before the floor sends halves upward for negative values too: -0.25 in 1 decimal
    // scales to -2.5 and becomes -2, written -0.2.
    return {table_cell::kind::fixed,
            static_cast<std::int64_t>(std::floor(static_cast<double>(value) * scale + 0.5)), value,
            static_cast<std::uint8_t>(decimals)};
}

table_cell flag_cell(bool value) {
    return integer_cell(value ? 1 : 0);
}

// Floor division: the quotient rounded toward minus infinity, for a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    // C++ division truncates toward zero, so an inexact negative quotient is one too large: -7 / 2
    // gives -3 and is lowered to -4.
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

using frame = const frame_record&;
using layout = const table_layout&;

table_cell frame_number(frame f, layout, int) {
    return integer_cell(f.frame_number);
}
table_cell time_s(frame f, layout l, int) {
    return {table_cell::kind::microseconds,
            window_centre_microseconds(f.frame_number, l.read_ahead, l.L, l.N, l.fs), 0.0F};
}
table_cell amplitude(frame f, layout, int) {
    return integer_cell(f.result.amplitude);
}
table_cell amplitude_db(frame f, layout, int) {
    return real_cell(f.result.amplitude_db);
}
table_cell analysed(frame f, layout, int) {
    return flag_cell(f.analysed);
}
// A frame that was not analysed gets an empty cell rather than 0, which would read as unvoiced.
table_cell voiced(frame f, layout, int) {
    return f.analysed ? flag_cell(f.voiced) : table_cell{};
}
// Given whatever analysed and voiced say, unlike f0 below.
table_cell pitch(frame f, layout, int) {
    return integer_cell(f.result.pitch);
}
// The pitch of a voiced frame only, so that a mean over the column is a mean of pitches.
table_cell f0(frame f, layout, int) {
    return f.analysed && f.voiced ? integer_cell(f.result.pitch) : table_cell{};
}
table_cell c_max(frame f, layout, int) {
    return real_cell(f.result.C_MAX);
}
table_cell k1(frame f, layout, int) {
    return real_cell(f.result.k1);
}
table_cell converged(frame f, layout, int) {
    return f.analysed ? flag_cell(f.converged) : table_cell{};
}
// With an order of 10, formant_entries is 5, so entries 5 and 6 give empty cells without reading
// the result.
table_cell formant_frequency(frame f, layout l, int entry) {
    return entry < l.formant_entries
               ? real_cell(f.result.formant_frequency[static_cast<std::size_t>(entry)])
               : table_cell{};
}
table_cell formant_bandwidth(frame f, layout l, int entry) {
    return entry < l.formant_entries
               ? real_cell(f.result.formant_bandwidth[static_cast<std::size_t>(entry)])
               : table_cell{};
}

table_cell track_f0(frame f, layout, int) {
    return f.tracks.has_tracks && f.tracks.voiced ? fixed_cell(f.tracks.f0_hz, 3) : table_cell{};
}
table_cell track_voiced(frame f, layout, int) {
    return f.tracks.has_tracks ? flag_cell(f.tracks.voiced) : table_cell{};
}
// Needs tracks but not a voiced frame, so an unvoiced one still shows its strength.
table_cell track_strength(frame f, layout, int) {
    return f.tracks.has_tracks ? fixed_cell(f.tracks.voicing_strength, 4) : table_cell{};
}
// A formant the tracks give none of holds 0.
table_cell track_formant(frame f, layout, int entry) {
    // Read before has_tracks is tested, so the entry must be a valid index even without tracks;
    // make_columns passes entries below formant_count.
    const float v = f.tracks.formant_hz[static_cast<std::size_t>(entry)];
    return f.tracks.has_tracks && v > 0.0F ? fixed_cell(v, 1) : table_cell{};
}
// The formant's frequency decides whether the cell is filled, so a bandwidth of 0 beside a present
// formant is written as 0.0.
table_cell track_bandwidth(frame f, layout, int entry) {
    const auto k = static_cast<std::size_t>(entry);
    return f.tracks.has_tracks && f.tracks.formant_hz[k] > 0.0F
               ? fixed_cell(f.tracks.formant_bandwidth[k], 1)
               : table_cell{};
}

constexpr table_column own(const char* name, const char* unit, column_type type,
                           table_cell (*cell)(frame, layout, int)) {
    return {name, unit, type, column_group::own, 0, cell};
}

constexpr const char* formant_names[max_formant_columns][2] = {
    {"f1_hz", "b1_hz"}, {"f2_hz", "b2_hz"}, {"f3_hz", "b3_hz"}, {"f4_hz", "b4_hz"},
    {"f5_hz", "b5_hz"}, {"f6_hz", "b6_hz"}, {"f7_hz", "b7_hz"}};

constexpr const char* track_formant_names[frame_tracks::formant_count][2] = {
    {"track_f1_hz", "track_b1_hz"},
    {"track_f2_hz", "track_b2_hz"},
    {"track_f3_hz", "track_b3_hz"},
    {"track_f4_hz", "track_b4_hz"}};

constexpr table_column track(const char* name, const char* unit, column_type type, int entry,
                             table_cell (*cell)(frame, layout, int)) {
    return {name, unit, type, column_group::track, entry, cell};
}

// Evaluated at compile time, where an index outside the array is an error. The order set here is
// the order of the table.
constexpr std::array<table_column, all_table_column_count> make_columns() {
    std::array<table_column, all_table_column_count> columns = {
        own("frame", "", column_type::count, frame_number),
        own("time_s", "s", column_type::seconds, time_s),
        own("amplitude", "", column_type::whole, amplitude),
        own("amplitude_db", "dB", column_type::real, amplitude_db),
        own("analysed", "", column_type::flag, analysed),
        own("voiced", "", column_type::flag, voiced),
        own("pitch_hz", "Hz", column_type::whole, pitch),
        own("f0_hz", "Hz", column_type::optional_whole, f0),
        own("c_max", "", column_type::real, c_max),
        own("k1", "", column_type::real, k1),
        own("converged", "", column_type::flag, converged),
    };
    // Frequency and bandwidth alternate from index 11, which must equal fixed_table_columns: i = 2
    // fills 15 and 16 with f3_hz and b3_hz.
    for (int i = 0; i < max_formant_columns; ++i) {
        columns[static_cast<std::size_t>(11 + 2 * i)] = {
            formant_names[i][0], "Hz", column_type::real, column_group::formant_frequency, i,
            formant_frequency};
        columns[static_cast<std::size_t>(12 + 2 * i)] = {
            formant_names[i][1], "Hz", column_type::real, column_group::formant_bandwidth, i,
            formant_bandwidth};
    }
    std::size_t at = table_column_count;
    columns[at++] = track("track_f0_hz", "Hz", column_type::fixed, 0, track_f0);
    columns[at++] = track("track_voiced", "", column_type::flag, 0, track_voiced);
    columns[at++] = track("track_strength", "", column_type::fixed, 0, track_strength);
    for (int k = 0; k < frame_tracks::formant_count; ++k) {
        columns[at++] =
            track(track_formant_names[k][0], "Hz", column_type::fixed, k, track_formant);
    }
    // Unlike the formant pairs above, the track bandwidths come after all the track frequencies,
    // hence a second loop.
    for (int k = 0; k < frame_tracks::formant_count; ++k) {
        columns[at++] =
            track(track_formant_names[k][1], "Hz", column_type::fixed, k, track_bandwidth);
    }
    return columns;
}

// Has static storage, so the spans that table_column_list returns stay valid while the program
// runs.
constexpr std::array<table_column, all_table_column_count> columns = make_columns();

} // namespace

// The values follow the order of table_layout's members, mostly plain ints, so reordering that
// struct would swap them without a compile error.
table_layout table_layout_of(const run_description& run) {
    return {run.condition.sampling_frequency, run.condition.frame_length,
            run.condition.window_length,      run.state.read_ahead,
            run.condition.lpc_order / 2,      run.tracks};
}

std::span<const table_column> table_column_list(bool tracks) {
    return std::span<const table_column>(columns).first(
        static_cast<std::size_t>(tracks ? all_table_column_count : table_column_count));
}

std::vector<std::string> table_columns(bool tracks) {
    std::vector<std::string> names;
    for (const table_column& column : table_column_list(tracks)) {
        names.emplace_back(column.name);
    }
    return names;
}

std::int64_t window_centre_microseconds(std::int64_t frame, int read_ahead, int L, int N, int fs) {
    // In half samples, so that an odd N/2 stays exact: t = (2 (frame + r) L - N) / (2 fs).
    // Halves upward: floor(t 10^6 + 1/2) = floor(((2 (frame + r) L - N) 10^6 + fs) / (2 fs)).
    const std::int64_t half_samples = 2 * (frame + read_ahead) * L - N;
    // Adding fs, half the divisor, makes the floor round to nearest. Frame 10, read_ahead 1, L
    // 100, N 300 and fs 11025 give half_samples 1900, and 1900011025 / 22050 gives 86168
    // microseconds.
    return floor_div(half_samples * 1'000'000 + fs, std::int64_t{2} * fs);
}

} // namespace quelda
