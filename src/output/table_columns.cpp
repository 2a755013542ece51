#include "output/table_columns.hpp"

#include <array>

namespace quelda {

namespace {

table_cell integer_cell(std::int64_t value) {
    return {table_cell::kind::integer, value, 0.0F};
}

table_cell real_cell(float value) {
    return {table_cell::kind::real, 0, value};
}

table_cell flag_cell(bool value) {
    return integer_cell(value ? 1 : 0);
}

// Floor division: the quotient rounded toward minus infinity, for a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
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
table_cell voiced(frame f, layout, int) {
    return f.analysed ? flag_cell(f.voiced) : table_cell{};
}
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

constexpr table_column own(const char* name, const char* unit, column_type type,
                           table_cell (*cell)(frame, layout, int)) {
    return {name, unit, type, column_group::own, 0, cell};
}

constexpr const char* formant_names[max_formant_columns][2] = {
    {"f1_hz", "b1_hz"}, {"f2_hz", "b2_hz"}, {"f3_hz", "b3_hz"}, {"f4_hz", "b4_hz"},
    {"f5_hz", "b5_hz"}, {"f6_hz", "b6_hz"}, {"f7_hz", "b7_hz"}};

constexpr std::array<table_column, table_column_count> make_columns() {
    std::array<table_column, table_column_count> columns = {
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
    for (int i = 0; i < max_formant_columns; ++i) {
        columns[static_cast<std::size_t>(11 + 2 * i)] = {
            formant_names[i][0], "Hz", column_type::real, column_group::formant_frequency, i,
            formant_frequency};
        columns[static_cast<std::size_t>(12 + 2 * i)] = {
            formant_names[i][1], "Hz", column_type::real, column_group::formant_bandwidth, i,
            formant_bandwidth};
    }
    return columns;
}

constexpr std::array<table_column, table_column_count> columns = make_columns();

} // namespace

table_layout table_layout_of(const run_description& run) {
    return {run.condition.sampling_frequency, run.condition.frame_length,
            run.condition.window_length, run.state.read_ahead, run.condition.lpc_order / 2};
}

std::span<const table_column> table_column_list() {
    return columns;
}

std::vector<std::string> table_columns() {
    std::vector<std::string> names;
    for (const table_column& column : columns) {
        names.emplace_back(column.name);
    }
    return names;
}

std::int64_t window_centre_microseconds(std::int64_t frame, int read_ahead, int L, int N, int fs) {
    // In half samples, so that an odd N/2 stays exact: t = (2 (frame + r) L - N) / (2 fs).
    // Halves upward: floor(t 10^6 + 1/2) = floor(((2 (frame + r) L - N) 10^6 + fs) / (2 fs)).
    const std::int64_t half_samples = 2 * (frame + read_ahead) * L - N;
    return floor_div(half_samples * 1'000'000 + fs, std::int64_t{2} * fs);
}

} // namespace quelda
