/*
 * Measures labelled intervals and points against frames as they pass, then writes the rows as CSV,
 * TSV or JSON. The measurer lays out its rows from the tiers first; begin must come before the
 * first frame, since it sets the layout and time step that receive reads with. Each frame answers
 * the value queries that fall before it, closes intervals that have ended and adds to the open
 * one, with a cursor per tier holding the place. finish settles what is left, and the rows then go
 * through one column table that gives both the names and the cells.
 */
#include "output/interval_table.hpp"

#include "output/json_table.hpp"
#include "output/quoted_text.hpp"
#include "quelda/config.hpp"
#include "quelda/error.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>

namespace quelda {

namespace {

// NaN compares unequal even to itself, so a missing value has to be tested with isnan or isfinite,
// not with ==.
constexpr double none = std::numeric_limits<double>::quiet_NaN();
constexpr std::array<double, 3> quarters = {0.25, 0.5, 0.75};
// The formant values the table shows: F1..F3 and B1..B3.
constexpr std::array<int, 6> shown_values = {frame_values::f1,     frame_values::f1 + 1,
                                             frame_values::f1 + 2, frame_values::b1,
                                             frame_values::b1 + 1, frame_values::b1 + 2};

// One cell's text; a field of text is quoted when the format asks for it.
struct cell_writer {
    interval_format format;
    std::string line;
    bool first = true;

    // Runs before a cell even when its value is empty, so that later columns keep their place: a,
    // nothing, b gives "a,,b".
    void separate() {
        if (!first) {
            line.push_back(format == interval_format::tsv ? '\t' : ',');
        }
        first = false;
    }
    void text(std::string_view value) {
        separate();
        if (format == interval_format::json) {
            line += json_quoted(value);
            return;
        }
        append_field(line, value, format == interval_format::tsv ? '\t' : ',');
    }
    void raw(std::string_view value) {
        separate();
        // A bare gap between commas is not valid JSON, so an empty value becomes null there; in
        // CSV and TSV it adds nothing after the separator.
        if (value.empty() && format == interval_format::json) {
            line += "null";
        } else {
            line += value;
        }
    }
    void integer(std::int64_t value) { raw(std::to_string(value)); }
    void seconds(double value) {
        cell_text_buffer buffer;
        raw(shortest_text(value, buffer));
    }
    // Rounded to float; none (or a value beyond float) gives an empty cell.
    void real(double value) {
        // Narrowing comes first so that the digits are those of a float: 0.1 stays "0.1", while
        // the same float widened to double would need 0.10000000149011612.
        const auto f = static_cast<float>(value);
        cell_text_buffer buffer;
        raw(std::isfinite(f) ? shortest_text(f, buffer) : std::string_view());
    }
};

} // namespace

// The last extension alone counts, so "a.tsv.CSV" is CSV. A name that is just ".csv" has no
// extension by the rules of std::filesystem and is refused.
interval_format interval_format_for(const std::string& file_name) {
    std::string extension = std::filesystem::path(file_name).extension().string();
    for (char& c : extension) {
        // tolower is undefined for negative values, which a plain char of a non-ASCII name can
        // hold; hence the cast to unsigned char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (extension == ".csv") {
        return interval_format::csv;
    }
    if (extension == ".tsv") {
        return interval_format::tsv;
    }
    if (extension == ".json") {
        return interval_format::json;
    }
    throw fatal_error(fatal_error::cause::usage,
                      "quelda: the intervals file " + file_name +
                          " must end in .csv, .tsv or .json, which names its format\n",
                      1, fatal_error::channel::standard_error);
}

namespace {

using measured = const interval_measurer::row&;

const textgrid_item& item_of(measured row) {
    return row.tier->items[row.item];
}
// The cell views the text without copying it, so it must be used while the tier that owns the name
// or label is alive.
interval_cell text_cell(std::string_view text) {
    return {text, 0, 0};
}
interval_cell count_cell(std::int64_t count) {
    return {{}, count, 0};
}
interval_cell value_cell(double value) {
    return {{}, 0, value};
}

// The cell functions share one signature so that column_table can point to them; those with a
// single measure ignore the entry.
interval_cell cell_tier(measured r, int) {
    return text_cell(r.tier->name);
}
// Counts the tier's items with the unlabelled ones included, so the numbers can skip: labels on
// items 0 and 2 give 1 and 3.
interval_cell cell_index(measured r, int) {
    return count_cell(static_cast<std::int64_t>(r.item) + 1);
}
interval_cell cell_label(measured r, int) {
    return text_cell(item_of(r).label);
}
interval_cell cell_start(measured r, int) {
    return value_cell(item_of(r).start_s);
}
interval_cell cell_end(measured r, int) {
    return value_cell(item_of(r).end_s);
}
interval_cell cell_duration(measured r, int) {
    return value_cell(item_of(r).end_s - item_of(r).start_s);
}
interval_cell cell_frames(measured r, int) {
    return count_cell(r.m.frames);
}
interval_cell cell_voiced_frames(measured r, int) {
    return count_cell(r.m.voiced_frames);
}
interval_cell cell_f0(measured r, int entry) {
    return value_cell(r.m.f0[static_cast<std::size_t>(entry)]);
}
// Entry 3 k + q: value k of F1, F2, F3, B1, B2, B3 at quarter q.
interval_cell cell_at(measured r, int entry) {
    // Entry 7 reads at[2][1], which is F3 at 50 %.
    return value_cell(
        r.m.at[static_cast<std::size_t>(entry / 3)][static_cast<std::size_t>(entry % 3)]);
}
interval_cell cell_mean(measured r, int entry) {
    return value_cell(r.m.mean[static_cast<std::size_t>(entry)]);
}
interval_cell cell_amplitude_db_mean(measured r, int) {
    return value_cell(r.m.amplitude_db_mean);
}
interval_cell cell_source(measured r, int) {
    return text_cell(r.tracks ? interval_tracks_source : interval_values_source);
}

using type = interval_column_type;

// The entry must agree with the layout of the array its function reads: b1_50_hz is value 3 at
// quarter 1, so 3 * 3 + 1 = 10. A wrong entry still gives a number, under the wrong name. The head
// and the rows both loop over this table, so a column added here appears in both.
constexpr interval_column column_table[] = {
    {"tier", type::text, 0, cell_tier},
    {"index", type::count, 0, cell_index},
    {"label", type::text, 0, cell_label},
    {"start_s", type::seconds, 0, cell_start},
    {"end_s", type::seconds, 0, cell_end},
    {"duration_s", type::seconds, 0, cell_duration},
    {"frames", type::count, 0, cell_frames},
    {"voiced_frames", type::count, 0, cell_voiced_frames},
    {"f0_mean_hz", type::real, 0, cell_f0},
    {"f0_median_hz", type::real, 1, cell_f0},
    {"f0_min_hz", type::real, 2, cell_f0},
    {"f0_max_hz", type::real, 3, cell_f0},
    {"f0_sd_hz", type::real, 4, cell_f0},
    {"f1_25_hz", type::real, 0, cell_at},
    {"f1_50_hz", type::real, 1, cell_at},
    {"f1_75_hz", type::real, 2, cell_at},
    {"f2_25_hz", type::real, 3, cell_at},
    {"f2_50_hz", type::real, 4, cell_at},
    {"f2_75_hz", type::real, 5, cell_at},
    {"f3_25_hz", type::real, 6, cell_at},
    {"f3_50_hz", type::real, 7, cell_at},
    {"f3_75_hz", type::real, 8, cell_at},
    {"b1_25_hz", type::real, 9, cell_at},
    {"b1_50_hz", type::real, 10, cell_at},
    {"b1_75_hz", type::real, 11, cell_at},
    {"b2_25_hz", type::real, 12, cell_at},
    {"b2_50_hz", type::real, 13, cell_at},
    {"b2_75_hz", type::real, 14, cell_at},
    {"b3_25_hz", type::real, 15, cell_at},
    {"b3_50_hz", type::real, 16, cell_at},
    {"b3_75_hz", type::real, 17, cell_at},
    {"f1_mean_hz", type::real, 0, cell_mean},
    {"f2_mean_hz", type::real, 1, cell_mean},
    {"f3_mean_hz", type::real, 2, cell_mean},
    {"b1_mean_hz", type::real, 3, cell_mean},
    {"b2_mean_hz", type::real, 4, cell_mean},
    {"b3_mean_hz", type::real, 5, cell_mean},
    {"amplitude_db_mean", type::real, 0, cell_amplitude_db_mean},
    {"source", type::text, 0, cell_source},
};

} // namespace

std::span<const interval_column> interval_column_list() {
    return column_table;
}

std::vector<std::string> interval_columns() {
    std::vector<std::string> names;
    for (const interval_column& column : column_table) {
        names.emplace_back(column.name);
    }
    return names;
}

// A tier's rows lie together, so a cursor needs just a range of indices, which stay valid while
// rows_ grows. Tiers keeping 3 and 2 items get [0, 3) and [3, 5); a tier that keeps none has first
// equal to last.
interval_measurer::interval_measurer(std::vector<const textgrid_tier*> tiers) {
    for (const textgrid_tier* tier : tiers) {
        tier_cursor& cursor = cursors_.emplace_back();
        cursor.points = tier->points;
        cursor.first = rows_.size();
        for (std::size_t i = 0; i < tier->items.size(); ++i) {
            // A point is kept without a label, an interval is not. The row stores i, the place in
            // the tier, not its place among the kept rows.
            if (tier->points || !tier->items[i].label.empty()) {
                rows_.push_back({tier, i, false, false, {}});
            }
        }
        cursor.last = rows_.size();
        cursor.open = cursor.first;
    }
}

void interval_measurer::begin(const run_description& run) {
    layout_ = table_layout_of(run);
    dx_ = static_cast<double>(layout_.L) / layout_.fs;
    // The rows were made before the run was known, so their source is filled in now.
    for (row& r : rows_) {
        r.tracks = layout_.tracks;
    }
    for (tier_cursor& cursor : cursors_) {
        double longest = 0;
        for (std::size_t r = cursor.first; r < cursor.last; ++r) {
            const textgrid_item& item = rows_[r].tier->items[rows_[r].item];
            longest = std::max(longest, item.end_s - item.start_s);
        }
        // An upper bound on the frames in the longest interval: 0.255 s at a step of 0.01 s gives
        // 25 + 2 = 27. With it reserved, adding f0 values need not reallocate during the run.
        double frames = std::floor(longest / dx_) + 2;
        // A known frame count caps the storage when an interval is far longer than the speech; a
        // negative count sets no cap.
        if (run.state.frame_count >= 0) {
            frames = std::min(frames, static_cast<double>(run.state.frame_count) + 1);
        }
        cursor.voiced_f0.reserve(cursor.points ? 0 : static_cast<std::size_t>(frames));
    }
}

// For intervals, q = 7 is row 2 at quarter 1: from 1.0 to 1.4 s it gives 1.2 s. resolve goes
// forward once, so it relies on these times not decreasing as q grows.
double interval_measurer::query_time(const tier_cursor& cursor, std::size_t q) const {
    if (cursor.points) {
        const row& r = rows_[cursor.first + q];
        return r.tier->items[r.item].start_s;
    }
    const row& r = rows_[cursor.first + q / 3];
    const textgrid_item& item = r.tier->items[r.item];
    return item.start_s + quarters[q % 3] * (item.end_s - item.start_s);
}

// Reads every value asked for at a time before `before` from the frames on either side.
void interval_measurer::resolve(tier_cursor& cursor, double before, const frame_values* left,
                                const frame_values* right) {
    const std::size_t queries = (cursor.last - cursor.first) * (cursor.points ? 1 : 3);
    while (cursor.query < queries) {
        const double t = query_time(cursor, cursor.query);
        // A time equal to the current frame's waits for the next call, when that frame is on the
        // left. The cursor stays at this query, so nothing is read twice.
        if (!(t < before)) {
            return;
        }
        if (cursor.points) {
            row& r = rows_[cursor.first + cursor.query];
            const double f0 = value_at(t, left, right, frame_values::f0, dx_);
            // A point has one f0, which serves as mean, median, least and greatest; a deviation
            // needs at least two values.
            r.m.f0 = {f0, f0, f0, f0, none};
            for (std::size_t k = 0; k < shown_values.size(); ++k) {
                const double v = value_at(t, left, right, shown_values[k], dx_);
                r.m.at[k] = {v, v, v};
                r.m.mean[k] = v;
            }
            r.m.amplitude_db_mean = value_at(t, left, right, frame_values::amplitude_db, dx_);
            r.done = true;
        } else {
            // Fills one quarter per query and leaves done alone, since an interval's row is
            // complete when close has run.
            row& r = rows_[cursor.first + cursor.query / 3];
            for (std::size_t k = 0; k < shown_values.size(); ++k) {
                r.m.at[k][cursor.query % 3] = value_at(t, left, right, shown_values[k], dx_);
            }
        }
        ++cursor.query;
    }
}

// Ends the open interval: its measures from the sums.
void interval_measurer::close(tier_cursor& cursor) {
    // Needs an open row, so callers check open against last first.
    row& r = rows_[cursor.open];
    interval_measures& m = r.m;
    m.frames = cursor.frames;
    std::vector<double>& f0 = cursor.voiced_f0;
    const auto n = static_cast<std::int64_t>(f0.size());
    m.voiced_frames = n;
    m.f0 = {none, none, none, none, none};
    if (n > 0) {
        const double mean = cursor.f0_sum / static_cast<double>(n);
        // The squares are summed before the median is sought, because nth_element reorders the
        // values and the sum is to run in frame order.
        double squares = 0;
        for (const double x : f0) {
            squares += (x - mean) * (x - mean);
        }
        // For 150, 100, 130, 120 the middle is index 2, which nth_element makes 130. Nothing
        // before it is greater, so the largest there, 120, is the other middle value and the
        // median is 125.
        const auto middle = f0.begin() + n / 2;
        std::nth_element(f0.begin(), middle, f0.end());
        double median = *middle;
        if (n % 2 == 0) {
            median = (*std::max_element(f0.begin(), middle) + median) / 2;
        }
        // With those four values the squares about 125 sum to 1300, and the root of 1300 / 3 is
        // about 20.8. A single value has no deviation, which also avoids dividing by zero.
        m.f0 = {mean, median, cursor.f0_min, cursor.f0_max,
                n > 1 ? std::sqrt(squares / static_cast<double>(n - 1)) : none};
    }
    // Each value has its own count, as a voiced frame may lack some: with F3 in 7 of 10 voiced
    // frames, its sum is divided by 7.
    for (std::size_t k = 0; k < shown_values.size(); ++k) {
        m.mean[k] =
            cursor.counts[k] > 0 ? cursor.sums[k] / static_cast<double>(cursor.counts[k]) : none;
    }
    m.amplitude_db_mean =
        cursor.frames > 0 ? cursor.amplitude_sum / static_cast<double>(cursor.frames) : none;
    r.done = true;
    ++cursor.open;
    // The sums start afresh for the next interval. f0_min and f0_max may keep old values, because
    // receive sets them again at the first voiced frame.
    cursor.frames = 0;
    cursor.f0_sum = 0;
    cursor.sums.fill(0);
    cursor.counts.fill(0);
    cursor.amplitude_sum = 0;
    // clear keeps the capacity reserved in begin.
    f0.clear();
}

void interval_measurer::receive(const frame_record& frame) {
    const frame_values current = values_of(frame, layout_, layout_.tracks);
    const double t = current.time_s;
    for (tier_cursor& cursor : cursors_) {
        // Resolving comes before closing: the quarter times fall before an interval's end, so its
        // values are in place when close marks the row done. On the first frame there is no left
        // neighbour.
        resolve(cursor, t, has_previous_ ? &previous_ : nullptr, &current);
        if (cursor.points) {
            continue;
        }
        // One frame can close several intervals. One from 0.101 to 0.104 s between frames at 0.10
        // and 0.11 s closes with no frames, yet its quarter values are read. The end is exclusive,
        // hence <=.
        while (cursor.open < cursor.last &&
               rows_[cursor.open].tier->items[rows_[cursor.open].item].end_s <= t) {
            close(cursor);
        }
        // After the loop the open interval ends later than t; if it also starts later, the frame
        // lies in a gap and counts for no row of this tier.
        if (cursor.open == cursor.last ||
            rows_[cursor.open].tier->items[rows_[cursor.open].item].start_s > t) {
            continue;
        }
        ++cursor.frames;
        // Added before the test for voicing, so unvoiced frames count in the amplitude's mean.
        cursor.amplitude_sum += current.v[frame_values::amplitude_db];
        if (current.voiced) {
            const double f0 = current.v[frame_values::f0];
            // An empty list marks the interval's first voiced frame, whose f0 replaces limits left
            // from an earlier interval.
            if (cursor.voiced_f0.empty()) {
                cursor.f0_min = f0;
                cursor.f0_max = f0;
            }
            cursor.f0_min = std::min(cursor.f0_min, f0);
            cursor.f0_max = std::max(cursor.f0_max, f0);
            cursor.f0_sum += f0;
            cursor.voiced_f0.push_back(f0);
            for (std::size_t k = 0; k < shown_values.size(); ++k) {
                const double v = current.v[shown_values[k]];
                // One NaN would turn the whole sum into NaN, so a missing value is left out of
                // both sum and count.
                if (!std::isnan(v)) {
                    cursor.sums[k] += v;
                    ++cursor.counts[k];
                }
            }
        }
    }
    // Set after the loop, because every tier must see the same left neighbour for this frame.
    previous_ = current;
    has_previous_ = true;
}

void interval_measurer::finish() {
    for (tier_cursor& cursor : cursors_) {
        // An infinite limit lets through the queries still waiting, with the last frame on the
        // left and none on the right. Intervals that reach past the last frame are then closed
        // with the frames they have.
        resolve(cursor, std::numeric_limits<double>::infinity(),
                has_previous_ ? &previous_ : nullptr, nullptr);
        while (cursor.open < cursor.last && !cursor.points) {
            close(cursor);
        }
    }
}

interval_table::interval_table(const std::string& file_name, const std::string& shown_name,
                               interval_format format, std::vector<const textgrid_tier*> tiers,
                               std::string textgrid_name)
    : name_(shown_name), format_(format), textgrid_name_(std::move(textgrid_name)),
      file_(file_name, shown_name), measurer_(std::move(tiers)) {}

// The name is kept because the table's head is written when the run ends, not here.
void interval_table::begin(const run_description& run) {
    speech_file_name_ = run.speech_file_name;
    measurer_.begin(run);
    begun_ = true;
}

// A message is given when the run was abandoned. It appears in JSON alone; a CSV or TSV table then
// just holds fewer rows.
void interval_table::write_rows(const std::string* message) {
    std::FILE* out = file_.stream();
    const std::vector<std::string> columns = interval_columns();
    cell_writer head{format_, {}, true};
    if (format_ == interval_format::json) {
        std::fputs("{\n  \"quelda_version\": ", out);
        write_json_string(out, QUELDA_VERSION);
        // A run that ended before it began (a condition file's error) has no speech file yet.
        if (begun_) {
            std::fputs(",\n  \"speech_file\": ", out);
            write_json_string(out, speech_file_name_);
        }
        std::fputs(",\n  \"textgrid_file\": ", out);
        write_json_string(out, textgrid_name_);
        std::fputs(",\n  \"columns\": [", out);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            std::fputs(i > 0 ? ", " : "", out);
            write_json_string(out, columns[i]);
        }
        std::fputs("],\n  \"intervals\": [", out);
    } else {
        for (const std::string& name : columns) {
            head.raw(name);
        }
        head.line.push_back('\n');
        std::fputs(head.line.c_str(), out);
    }
    // Tracks rows written rather than the index, since skipped rows may come first and a leading
    // comma would break the JSON.
    bool first = true;
    for (const interval_measurer::row& r : measurer_.rows()) {
        if (!r.done) {
            continue;
        }
        cell_writer cells{format_, {}, true};
        for (const interval_column& column : column_table) {
            const interval_cell cell = column.cell(r, column.entry);
            // The column's type says which member of the cell holds its value; the others are left
            // at their defaults.
            switch (column.type) {
            case interval_column_type::text:
                cells.text(cell.text);
                break;
            case interval_column_type::count:
                cells.integer(cell.count);
                break;
            case interval_column_type::seconds:
                cells.seconds(cell.value);
                break;
            case interval_column_type::real:
                cells.real(cell.value);
                break;
            }
        }
        if (format_ == interval_format::json) {
            std::fputs(first ? "\n    [" : ",\n    [", out);
            std::fputs(cells.line.c_str(), out);
            std::fputc(']', out);
        } else {
            cells.line.push_back('\n');
            // Written by length, so that a zero byte in the line would not cut it short.
            std::fwrite(cells.line.data(), 1, cells.line.size(), out);
        }
        first = false;
    }
    if (format_ == interval_format::json) {
        if (message != nullptr) {
            std::fputs("\n  ],\n  \"error\": ", out);
            write_json_string(out, *message);
            std::fputs("\n}\n", out);
        } else {
            // With no rows this still closes an empty array, which is valid JSON.
            std::fputs("\n  ]\n}\n", out);
        }
    }
}

void interval_table::finish() {
    // Set before anything is written, so that an abandon following a failed write returns at once
    // and does not append a second table.
    ended_ = true;
    measurer_.finish();
    write_rows(nullptr);
    // The writes above do not test their results; a failure among them is reported here.
    if (!file_.flush_and_check()) {
        throw fatal_error(fatal_error::cause::write, "** Error to write " + name_ + " **");
    }
}

void interval_table::abandon(const std::string& message) {
    if (ended_) {
        return;
    }
    // Before the run began no row is measured: the table is its head alone (and in JSON the
    // error), so that a JSON table that exists is valid JSON and a CSV one has its columns.
    ended_ = true;
    // The measurer is not finished first, so intervals still open stay undone and are left out
    // rather than shown with part of their frames.
    write_rows(&message);
    file_.flush_and_check();
}

} // namespace quelda
