#include "output/table_row.hpp"

#include <charconv>
#include <cmath>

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

std::string_view text_of(cell_text_buffer& buffer, std::to_chars_result result) {
    return {buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data())};
}

} // namespace

table_layout table_layout_of(const run_description& run) {
    return {run.condition.sampling_frequency, run.condition.frame_length,
            run.condition.window_length, run.state.read_ahead, run.condition.lpc_order / 2};
}

std::vector<std::string> table_columns(const table_layout& layout) {
    std::vector<std::string> names = {"frame",    "time_s", "amplitude", "amplitude_db",
                                      "analysed", "voiced", "pitch_hz",  "f0_hz",
                                      "c_max",    "k1",     "converged"};
    for (int i = 1; i <= layout.formant_entries; ++i) {
        const std::string n = std::to_string(i);
        names.push_back(std::string("f").append(n).append("_hz"));
        names.push_back(std::string("b").append(n).append("_hz"));
    }
    return names;
}

void fill_table_row(const frame_record& frame, const table_layout& layout, table_row& row) {
    const frame_result& r = frame.result;
    table_cell* cell = row.cells.data();
    *cell++ = integer_cell(frame.frame_number);
    *cell++ = {table_cell::kind::microseconds,
               window_centre_microseconds(frame.frame_number, layout.read_ahead, layout.L, layout.N,
                                          layout.fs),
               0.0F};
    *cell++ = integer_cell(r.amplitude);
    *cell++ = real_cell(r.amplitude_db);
    *cell++ = flag_cell(frame.analysed);
    *cell++ = frame.analysed ? flag_cell(frame.voiced) : table_cell{};
    *cell++ = integer_cell(r.pitch);
    // The pitch of a voiced frame only, so that a mean over the column is a mean of pitches.
    *cell++ = frame.analysed && frame.voiced ? integer_cell(r.pitch) : table_cell{};
    *cell++ = real_cell(r.C_MAX);
    *cell++ = real_cell(r.k1);
    *cell++ = frame.analysed ? flag_cell(frame.converged) : table_cell{};
    for (int i = 0; i < layout.formant_entries; ++i) {
        *cell++ = real_cell(r.formant_frequency[i]);
        *cell++ = real_cell(r.formant_bandwidth[i]);
    }
    row.count = static_cast<int>(cell - row.cells.data());
}

std::int64_t window_centre_microseconds(std::int64_t frame, int read_ahead, int L, int N, int fs) {
    // In half samples, so that an odd N/2 stays exact: t = (2 (frame + r) L - N) / (2 fs).
    // Halves upward: floor(t 10^6 + 1/2) = floor(((2 (frame + r) L - N) 10^6 + fs) / (2 fs)).
    const std::int64_t half_samples = 2 * (frame + read_ahead) * L - N;
    return floor_div(half_samples * 1'000'000 + fs, std::int64_t{2} * fs);
}

std::string_view cell_text(const table_cell& cell, cell_text_buffer& buffer) {
    switch (cell.what) {
    case table_cell::kind::integer:
        return text_of(buffer,
                       std::to_chars(buffer.data(), buffer.data() + buffer.size(), cell.integer));
    case table_cell::kind::real:
        return std::isfinite(cell.real) ? shortest_text(cell.real, buffer) : std::string_view();
    case table_cell::kind::microseconds:
        return seconds_text(cell.integer, buffer);
    case table_cell::kind::empty:
        break;
    }
    return {};
}

std::string_view shortest_text(float value, cell_text_buffer& buffer) {
    return text_of(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value));
}

std::string_view shortest_text(double value, cell_text_buffer& buffer) {
    return text_of(buffer, std::to_chars(buffer.data(), buffer.data() + buffer.size(), value));
}

std::string_view seconds_text(std::int64_t microseconds, cell_text_buffer& buffer) {
    char* out = buffer.data();
    char* const end = buffer.data() + buffer.size();
    // The magnitude as unsigned, so that no value overflows when negated.
    std::uint64_t magnitude = static_cast<std::uint64_t>(microseconds);
    if (microseconds < 0) {
        *out++ = '-';
        magnitude = ~magnitude + 1;
    }
    out = std::to_chars(out, end, magnitude / 1'000'000).ptr;
    *out++ = '.';
    std::uint64_t fraction = magnitude % 1'000'000;
    for (int digit = 5; digit >= 0; --digit) {
        out[digit] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    out += 6;
    return {buffer.data(), static_cast<std::size_t>(out - buffer.data())};
}

} // namespace quelda
