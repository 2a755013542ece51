/*
 * Builds the gallery a row at a time and streams it to a temporary file. For a row, the frames in
 * the input's page are read line by line, merged into a bounded number of bins and drawn as two
 * SVG paths. The writer puts the head and the totals out when constructed, appends rows in the
 * order given, and on finishing closes the table, syncs and renames. Rows can also be read back
 * from a finished gallery, which relies on each row being recognisable by its opening and closing
 * tags.
 */
#include "batch/gallery.hpp"

#include "output/output_files.hpp"
#include "output/page_head.hpp"
#include "quelda/error.hpp"
#include "quelda/markup_text.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <unistd.h>

namespace quelda::batch {

namespace fs = std::filesystem;

namespace {

// Must match the pages' text exactly, attribute order included: a page whose marker differs yields
// no bins and an empty thumbnail.
constexpr std::string_view frames_block = "<script type=\"text/plain\" class=\"q-frames\">";
// Shared by the code that writes a row and the code that finds rows again, so a change here makes
// the rows of galleries already on disk unreadable.
constexpr std::string_view entry_start = "<tr class=\"q-entry\">";
constexpr int thumbnail_width = 160;
constexpr int thumbnail_height = 36;
constexpr std::size_t bins_wanted = 64; // between 64 and 128 bins are drawn

// Ends by closing the head and opening the body, so whatever is written after it is page content.
constexpr const char* gallery_style =
    "<title>quelda-batch</title>\n<style>\n"
    "body { font: 14px sans-serif; margin: 1em; }\n"
    "table { border-collapse: collapse; }\n"
    "th, td { padding: 2px 8px; border-bottom: 1px solid #ddd; text-align: left; "
    "vertical-align: middle; }\n"
    "td.n { text-align: right; font-variant-numeric: tabular-nums; }\n"
    "td.status.error { color: #b00; font-weight: bold; }\n"
    "td.message { white-space: pre-wrap; font-family: monospace; font-size: 12px; }\n"
    "svg.thumb { display: block; background: #f6f6f6; }\n"
    "svg.thumb path { fill: none; stroke-width: 1; }\n"
    "svg.thumb path.amp { stroke: #999; }\n"
    "svg.thumb path.f0 { stroke: #1565c0; stroke-width: 1.5; }\n"
    "</style>\n</head>\n<body>\n";

// A stretch of frames: its loudest amplitude and the mean pitch of its voiced frames.
struct bin {
    // Minus infinity loses to any finite amplitude, so the first one added replaces it.
    double amplitude_db = -HUGE_VAL;
    // Sum and count are kept apart so that merged bins still give the true mean: 100 Hz over one
    // frame and 200 Hz over three make 700 / 4 = 175 Hz, not 150.
    double f0_sum = 0;
    std::int64_t voiced = 0;
    void add(const bin& other) {
        amplitude_db = std::max(amplitude_db, other.amplitude_db);
        f0_sum += other.f0_sum;
        voiced += other.voiced;
    }
};

// Frames into bins of a width that doubles whenever the bins are twice those wanted.
class binned_frames {
  public:
    void add(double amplitude_db, bool voiced, double f0) {
        open_.amplitude_db = std::max(open_.amplitude_db, amplitude_db);
        if (voiced) {
            open_.f0_sum += f0;
            ++open_.voiced;
        }
        // The 128th frame fills the 128th bin of width 1, and the bins become 64 of width 2; frame
        // 256 fills them again, and they become 64 of width 4. Memory is bounded without knowing
        // the number of frames beforehand.
        if (++open_count_ == width_) {
            bins_.push_back(open_);
            open_ = bin{};
            open_count_ = 0;
            if (bins_.size() == 2 * bins_wanted) {
                // Merging in place is sound in ascending order: slot i is written after 2i and 2i
                // + 1 are read, and later steps read only higher slots.
                for (std::size_t i = 0; i < bins_wanted; ++i) {
                    bins_[i] = bins_[2 * i];
                    bins_[i].add(bins_[2 * i + 1]);
                }
                bins_.resize(bins_wanted);
                width_ *= 2;
            }
        }
    }
    // Adds the last, partly filled bin, so that the final frames are not lost. To be called once:
    // the open bin is not cleared, and a second call would add it again.
    std::vector<bin> finish() {
        if (open_count_ > 0) {
            bins_.push_back(open_);
        }
        return bins_;
    }

  private:
    std::vector<bin> bins_;
    bin open_;
    std::int64_t width_ = 1;
    std::int64_t open_count_ = 0;
};

// The bins of the frames at the head of a page: the blocks of frames' cells (time_s,
// amplitude_db, voiced, f0_hz, ...), one frame a line, up to the first line that is not one.
std::vector<bin> page_bins(const fs::path& page) {
    // A page that cannot be opened gives no lines, hence no bins.
    std::ifstream in(page, std::ios::binary);
    binned_frames frames;
    std::string line;
    bool in_block = false;
    while (std::getline(in, line)) {
        std::string_view text = line;
        if (!in_block) {
            const auto at = text.find(frames_block);
            if (at == std::string_view::npos) {
                if (text.rfind("<script type=\"text/plain\" id=\"q-samples\"", 0) == 0 ||
                    text.rfind("<script type=\"text/plain\" id=\"q-end\"", 0) == 0) {
                    break; // the frames are over; the long lines of samples are not read
                }
                continue;
            }
            // Whatever follows the marker on its own line is handled as the first frame line.
            text.remove_prefix(at + frames_block.size());
            in_block = true;
        }
        // Cells before the closing tag still count as a frame, and the rest of the line is
        // dropped. The search for the next block starts on the following line.
        if (const auto end = text.find("</script>"); end != std::string_view::npos) {
            text = text.substr(0, end);
            in_block = false;
        }
        if (text.empty()) {
            continue;
        }
        // The second, third and fourth cells.
        std::array<std::string_view, 4> cells{};
        std::size_t start = 0;
        // The line "0.01,-20,1,220,5" gives the cells 0.01, -20, 1 and 220; the rest is ignored.
        // In a line with too few cells the missing ones are empty, because start then stays at the
        // end of the text.
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const auto comma = text.find(',', start);
            cells[c] =
                text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
            start = comma == std::string_view::npos ? text.size() : comma + 1;
        }
        // Copied into strings because strtod needs a terminating null, which a view into the line
        // does not have at the cell's end.
        const std::string amplitude(cells[1]);
        const std::string f0(cells[3]);
        // A frame marked voiced but without a pitch counts as unvoiced; otherwise its 0 would pull
        // the bin's mean down.
        const bool voiced = cells[2] == "1" && !f0.empty();
        frames.add(std::strtod(amplitude.c_str(), nullptr), voiced,
                   voiced ? std::strtod(f0.c_str(), nullptr) : 0.0);
    }
    return frames.finish();
}

// The thumbnail: the amplitude envelope as a grey line, the pitch as a blue one, each
// scaled to its own range.
std::string thumbnail(const fs::path& page) {
    const std::vector<bin> bins = page_bins(page);
    std::string svg = "<svg class=\"thumb\" width=\"" + std::to_string(thumbnail_width) +
                      "\" height=\"" + std::to_string(thumbnail_height) + "\" viewBox=\"0 0 " +
                      std::to_string(thumbnail_width) + " " + std::to_string(thumbnail_height) +
                      "\">";
    if (bins.empty()) {
        return svg + "</svg>";
    }
    // The ranges start inverted so that the first value sets both ends. The pitch range stays
    // inverted when no bin is voiced, but then it is not used either.
    double a_lo = HUGE_VAL;
    double a_hi = -HUGE_VAL;
    double f_lo = HUGE_VAL;
    double f_hi = -HUGE_VAL;
    for (const bin& b : bins) {
        a_lo = std::min(a_lo, b.amplitude_db);
        a_hi = std::max(a_hi, b.amplitude_db);
        if (b.voiced > 0) {
            const double f0 = b.f0_sum / static_cast<double>(b.voiced);
            f_lo = std::min(f_lo, f0);
            f_hi = std::max(f_hi, f0);
        }
    }
    // Each bin is drawn at the middle of its share of the width: with 80 bins dx is 2, the first
    // point is at 1 and the last at 159.
    const double dx = static_cast<double>(thumbnail_width) / static_cast<double>(bins.size());
    // SVG's y grows downwards, so the lowest value maps to 34 and the highest to 2, which leaves a
    // margin of 2 for the stroke. When all values are equal the span is taken as 1, which avoids a
    // division by zero and puts a flat line at 34.
    const auto y = [](double v, double lo, double hi) {
        const double span = hi > lo ? hi - lo : 1;
        return (thumbnail_height - 2) - (v - lo) / span * (thumbnail_height - 4);
    };
    char number[64];
    std::string amplitude;
    std::string pitch;
    bool pitch_open = false;
    for (std::size_t i = 0; i < bins.size(); ++i) {
        const double x = (static_cast<double>(i) + 0.5) * dx;
        std::snprintf(number, sizeof number, "%s%.1f %.1f", i == 0 ? "M" : " L", x,
                      y(bins[i].amplitude_db, a_lo, a_hi));
        amplitude += number;
        if (bins[i].voiced > 0) {
            const double f0 = bins[i].f0_sum / static_cast<double>(bins[i].voiced);
            // The first voiced bin after a gap starts a new subpath with M, so no line is drawn
            // across unvoiced stretches.
            std::snprintf(number, sizeof number, "%s%.1f %.1f", pitch_open ? " L" : " M", x,
                          y(f0, f_lo, f_hi));
            pitch += number;
            if (!pitch_open) {
                // A lone voiced bin still shows: a short stroke.
                pitch += " h0.5";
            }
            pitch_open = true;
        } else {
            pitch_open = false;
        }
    }
    svg += "<path class=\"amp\" d=\"" + amplitude + "\"/>";
    if (!pitch.empty()) {
        svg += "<path class=\"f0\" d=\"" + pitch + "\"/>";
    }
    return svg + "</svg>";
}

// The format must take exactly one double; text beyond 63 characters is cut.
std::string number_text(double value, const char* format) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

std::string percent_encoded(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        // Made unsigned first: where char is signed, a byte above 127 would be negative and its
        // shifted value no valid index into hex. The byte 0xC3 becomes %C3.
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~' || u == '/') {
            out += c;
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
    return out;
}

std::string gallery_entry(const gallery_input& input) {
    const summary_row& row = input.row;
    std::error_code error;
    // A page that was never written whole (a speech file that could not be opened leaves
    // none; a run cut by a crash an empty one) is no page to link to.
    const bool page = !input.link.empty() && fs::is_regular_file(input.page, error) &&
                      fs::file_size(input.page, error) > 0 && !error;
    std::string line(entry_start);
    line += "<td class=\"name\">";
    if (page) {
        // The address is encoded twice over, for two readers: percent-encoding keeps characters
        // such as "?" and "#" part of the path, and HTML escaping fits the result to the
        // attribute.
        line += "<a href=\"" + html_escaped(percent_encoded(input.link)) + "\">" +
                html_escaped(row.input) + "</a>";
    } else {
        line += html_escaped(row.input) + " <small>(no page)</small>";
    }
    line += "</td><td class=\"thumb\">" + (page ? thumbnail(input.page) : std::string()) + "</td>";
    // The status is also a class name, which is how the style sheet picks out the cells of errors.
    line += "<td class=\"status " + html_escaped(row.status) + "\">" + html_escaped(row.status) +
            "</td>";
    line += "<td class=\"frames n\">" + std::to_string(row.frames) + "</td>";
    line += "<td class=\"voiced n\">" + std::to_string(row.voiced_frames) + "</td>";
    line += "<td class=\"seconds n\">" + number_text(row.audio_seconds, "%.3f") + "</td>";
    // The message keeps its line ends as character references: an entry is one line.
    std::string message = html_escaped(row.message);
    // Runs after the escaping, which would otherwise turn the reference's own ampersand into text.
    // The replacement holds no line end, so the search can go on from the same place.
    for (std::size_t at = message.find('\n'); at != std::string::npos;
         at = message.find('\n', at)) {
        message.replace(at, 1, "&#10;");
    }
    // A bare carriage return would not split the row for getline, but HTML parsers turn it into a
    // line feed; as a reference it survives.
    for (std::size_t at = message.find('\r'); at != std::string::npos;
         at = message.find('\r', at)) {
        message.replace(at, 1, "&#13;");
    }
    line += "<td class=\"message\">" + message + "</td></tr>\n";
    return line;
}

void read_gallery_entries(const fs::path& file,
                          const std::function<void(const std::string&)>& take) {
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // Both ends are checked, so the heading, the table's frame and a row cut short are passed
        // over.
        if (line.rfind(entry_start, 0) == 0 && line.size() >= 5 &&
            line.compare(line.size() - 5, 5, "</tr>") == 0) {
            // getline removed the line end; with it back, the row can be handed to a writer as it
            // is.
            line.push_back('\n');
            take(line);
        }
    }
}

gallery_writer::gallery_writer(const fs::path& file, const std::vector<summary_row>& rows)
    : file_(file) {
    // In the same folder as the final file, so that the rename does not cross file systems.
    part_ = temporary_beside(file);
    // Counted from the rows now because the heading comes before the entries. Nothing compares the
    // totals with the entries added later.
    const summary_counts counts = count_rows(rows);
    out_ = std::fopen(part_.c_str(), "wb");
    if (out_ == nullptr) {
        // The destructor does not run when a constructor throws, but here no file is open yet.
        throw fatal_error(fatal_error::cause::write,
                          "quelda-batch: cannot write " + part_.string() + ": " +
                              std::strerror(errno) + "\n",
                          1, fatal_error::channel::standard_error);
    }
    write_page_head_opening(out_); // the policy of the pages it links to
    std::fputs(gallery_style, out_);
    std::fprintf(out_,
                 "<h1>quelda-batch</h1>\n"
                 "<p id=\"counts\">%zu files: %zu ok, %zu skipped, %zu failed; %s audio "
                 "hours</p>\n",
                 counts.files, counts.ok, counts.skipped, counts.failed,
                 number_text(counts.audio_seconds / 3600, "%.3f").c_str());
    std::fputs("<table id=\"files\">\n<thead><tr><th>input</th><th>amplitude and pitch</th>"
               "<th>status</th><th>frames</th><th>voiced frames</th><th>audio seconds</th>"
               "<th>message</th></tr></thead>\n<tbody>\n",
               out_);
}

gallery_writer::~gallery_writer() {
    // A stream still open means that finish() did not get as far as closing it, so the partial
    // file is dropped. The error code keeps the removal from throwing out of a destructor.
    if (out_ != nullptr) {
        std::fclose(out_);
        std::error_code error;
        fs::remove(part_, error);
    }
}

// Must not be called after finish(), which leaves no stream. A failed write is not reported here:
// the stream remembers it until finish() checks.
void gallery_writer::add(const std::string& entry) {
    std::fwrite(entry.data(), 1, entry.size(), out_);
}

void gallery_writer::finish() {
    std::fputs("</tbody>\n</table>\n</body>\n</html>\n", out_);
    // The order matters: the flush hands the buffered bytes to the system, ferror catches earlier
    // failed writes, and fsync then puts the file on disk before it takes its final name.
    const bool written = std::fflush(out_) == 0 && !std::ferror(out_) && ::fsync(fileno(out_)) == 0;
    // Closed whether or not the writing succeeded, and the pointer is cleared before any throw, so
    // that the destructor does not close the stream a second time.
    const bool closed = std::fclose(out_) == 0;
    out_ = nullptr;
    std::error_code error;
    if (!written || !closed) {
        fs::remove(part_, error);
        throw fatal_error(fatal_error::cause::write,
                          "quelda-batch: cannot write " + part_.string() + "\n", 1,
                          fatal_error::channel::standard_error);
    }
    // Reached only with a complete, synced and closed file; until then file_ itself has not been
    // written to.
    put_into_place(part_, file_, "quelda-batch");
}

} // namespace quelda::batch
