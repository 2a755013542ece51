// One row of a table: the values of one frame column as cells, in the column order
//   frame, time_s, amplitude, amplitude_db, analysed, voiced, pitch_hz, f0_hz, c_max, k1,
//   converged, then f1_hz, b1_hz, f2_hz, b2_hz, ... for the p/2 formant entries.
//   time_s = ((frame + r) L - N/2) / fs, r = read_ahead: the end of the frame's analysis
//   window less half a window, in whole microseconds, halves upward.
// A cell is empty, an integer, a 32-bit float or a time in microseconds; its text never
// depends on the locale. A float is written with the fewest digits that read back to the
// same float; a float that is not finite, like an empty cell, has no text.
#pragma once

#include "output/frame_receiver.hpp"
#include "quelda/analysis_condition.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelda {

struct table_cell {
    enum class kind : std::uint8_t { empty, integer, real, microseconds };
    kind what = kind::empty;
    std::int64_t integer = 0; // the integer, or the time in microseconds
    float real = 0.0F;
};

inline constexpr int fixed_table_columns = 11;
inline constexpr int max_table_columns = fixed_table_columns + max_lpc_order / 2 * 2;

// What a row needs of the run, fixed once the pre-scan is done.
struct table_layout {
    int fs = 0;
    int L = 0;
    int N = 0;
    int read_ahead = 0;
    int formant_entries = 0; // p / 2
    int column_count() const { return fixed_table_columns + 2 * formant_entries; }
};

table_layout table_layout_of(const run_description& run);

// The column names in order.
std::vector<std::string> table_columns(const table_layout& layout);

struct table_row {
    std::array<table_cell, max_table_columns> cells{};
    int count = 0;
    std::span<const table_cell> view() const {
        return {cells.data(), static_cast<std::size_t>(count)};
    }
};

void fill_table_row(const frame_record& frame, const table_layout& layout, table_row& row);

// ((frame + read_ahead) L - N/2) / fs in microseconds, halves upward (also when negative),
// exact while 2 (frame + read_ahead) L stays below 9.2e12 (over four years at 32000 Hz).
// In a run it is never negative: read_ahead = (N / L) / 2 puts the window's end past N/2.
std::int64_t window_centre_microseconds(std::int64_t frame, int read_ahead, int L, int N, int fs);

// Room for the text of any cell.
using cell_text_buffer = std::array<char, 40>;

// The text of a cell in buffer; empty for an empty cell and for a float that is not finite.
std::string_view cell_text(const table_cell& cell, cell_text_buffer& buffer);

// A row's text, made in fixed storage and written with one call.
class row_text {
  public:
    void append(std::string_view text) {
        text.copy(end_, text.size());
        end_ += text.size();
    }
    void append(char c) { *end_++ = c; }
    void write(std::FILE* out) {
        std::fwrite(text_.data(), 1, static_cast<std::size_t>(end_ - text_.data()), out);
        end_ = text_.data();
    }
    std::string_view view() const {
        return {text_.data(), static_cast<std::size_t>(end_ - text_.data())};
    }
    // Copies the text to out when it fits in capacity: its length, else 0.
    std::size_t copy_to(char* out, std::size_t capacity) const {
        const std::string_view text = view();
        return text.size() <= capacity ? text.copy(out, text.size()) : 0;
    }
    // The row that format makes of cells, in this storage, which holds any row.
    template <class Format>
    std::string_view made(const Format& format, std::span<const table_cell> cells) {
        end_ = text_.data() + format.make_row(cells, text_.data(), text_.size());
        return view();
    }

  private:
    // Every cell's text with a separator, and the row's brackets and line end.
    std::array<char, max_table_columns*(sizeof(cell_text_buffer) + 1) + 8> text_{};
    char* end_ = text_.data();
};

// The fewest digits that read back to the same value; value must be finite.
std::string_view shortest_text(float value, cell_text_buffer& buffer);
std::string_view shortest_text(double value, cell_text_buffer& buffer);

// A time in microseconds as seconds with six decimals: -250 gives "-0.000250".
std::string_view seconds_text(std::int64_t microseconds, cell_text_buffer& buffer);

} // namespace quelda
