/*
 * Writes, reads back and keeps current the table of results of a batch. csv_record and parse_rows
 * are the two directions of one row format, shared by the summary and its journal. summary_store
 * holds the latest row of each input in a map under a mutex; record appends to the journal first,
 * then updates the map, and a fold rewrites the summary from the map before it empties the
 * journal. A row is therefore in at least one of the two files from the moment its journal write
 * is synced.
 */
#include "batch/summary.hpp"

#include "batch/batch_error.hpp"
#include "output/output_files.hpp"
#include "output/quoted_text.hpp"
#include "quelda/error.hpp"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <unistd.h>

namespace quelda::batch {

namespace fs = std::filesystem;

namespace {

// Reads errno, so it has to be called before another library call can change it.
std::string reason() {
    return std::strerror(errno);
}

std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Only clears good, never sets it, so a caller can pass one flag through several fields and test
// it once. The whole field must be a number: "12x" fails because the parse stops at the x, and an
// empty or overflowing field fails by its error code.
std::int64_t integer_field(const std::string& field, bool& good) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    good = good && error == std::errc() && end == field.data() + field.size();
    return value;
}

double real_field(const std::string& field, bool& good) {
    char* end = nullptr;
    const double value = std::strtod(field.c_str(), &end);
    // The test for an empty field is needed because strtod stops at once on the terminating zero
    // there, which would pass for a complete parse.
    good = good && !field.empty() && *end == '\0';
    return value;
}

// Writes all of bytes to fd; false on any failure.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take just a part of the bytes, so each round goes on from what is done.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 counts as failure too; going on would loop without progress.
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A summary or journal that is there but not a file (a folder, say) is refused in these
// words, before anything is read or written.
void refuse_unless_file(const fs::path& file, const std::string& what) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    // A missing file passes, since the callers create it or read it as empty. So does one whose
    // status cannot be had, which is left to the opening that follows.
    if (fs::exists(status) && !fs::is_regular_file(status)) {
        refuse("cannot " + what + " " + file.string() + ": it is " +
                   (fs::is_directory(status) ? "a folder, not a file" : "not a regular file"),
               fatal_error::cause::write);
    }
}

std::string read_text(const fs::path& file) {
    refuse_unless_file(file, "read the summary");
    // If the file cannot be opened the stream yields no characters, so the result is the empty
    // text and parse_rows finds no rows in it.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

// A row with another status would raise files alone, and audio_seconds adds up over rows of every
// status.
void summary_counts::add(const summary_row& row) {
    ++files;
    ok += row.status == "ok" ? 1 : 0;
    skipped += row.status == "skipped" ? 1 : 0;
    failed += row.status == "error" ? 1 : 0;
    audio_seconds += row.audio_seconds;
}

summary_counts count_rows(const std::vector<summary_row>& rows) {
    summary_counts counts;
    for (const summary_row& row : rows) {
        counts.add(row);
    }
    return counts;
}

namespace {

// In fixed decimals; empty when not finite.
std::string fixed_field(double value, int decimals) {
    if (!std::isfinite(value)) {
        return {};
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// An empty field is NaN.
double optional_real_field(const std::string& field, bool& good) {
    return field.empty() ? std::nan("") : real_field(field, good);
}

std::string header_text(bool with_tracks) {
    std::string text = summary_header;
    if (with_tracks) {
        // Takes off the line end, as the track columns bring their own.
        text.pop_back();
        text += summary_track_columns;
    }
    return text;
}

} // namespace

std::string csv_record(const summary_row& row, bool with_tracks) {
    std::string out;
    // These four texts, the four counts, the two times and the fingerprint make 11 fields; the
    // track fields bring a row to 16. parse_rows accepts these two numbers, so a new column must
    // be added in both places.
    for (const std::string* field : {&row.input, &row.conditions, &row.status, &row.message}) {
        append_field(out, *field);
        out += ',';
    }
    out += std::to_string(row.frames) + ',' + std::to_string(row.voiced_frames) + ',' +
           std::to_string(row.not_converged_frames) + ',' + std::to_string(row.vvv_skipped_frames) +
           ',' + seconds_text(row.audio_seconds) + ',' + seconds_text(row.wall_seconds) + ',';
    append_field(out, row.fingerprint);
    if (with_tracks) {
        if (row.tracks) {
            out += ',' + fixed_field(row.voiced_share, 4) + ',' + fixed_field(row.median_f0_hz, 3);
            for (const double f : row.mean_formant_hz) {
                out += ',' + fixed_field(f, 1);
            }
        } else {
            // Five commas open five empty fields, which keeps the row at the 16 columns of its
            // header.
            out += ",,,,,";
        }
    }
    out += '\n';
    return out;
}

std::vector<summary_row> parse_rows(const std::string& text, const std::string& file_name) {
    std::vector<summary_row> rows;
    std::vector<std::string> fields(1);
    bool quoted = false;
    std::size_t i = 0;
    // Each header includes its line end, so at most one of the two can match. A journal has no
    // header and is read from its first character.
    for (const bool with_tracks : {false, true}) {
        const std::string header = header_text(with_tracks);
        if (text.rfind(header, 0) == 0) {
            i = header.size();
        }
    }
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one quote, and the second is stepped over:
            // "a ""b""" in the text gives a "b" in the field. Commas and line ends inside quotes
            // fall through to the last branch and are kept as text.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            // The number of fields is judged row by row, because a journal can mix rows with and
            // without tracks. A blank line has one field and is refused.
            bool good = fields.size() == 11 || fields.size() == 16;
            if (good) {
                summary_row row;
                row.input = fields[0];
                row.conditions = fields[1];
                row.status = fields[2];
                row.message = fields[3];
                row.frames = integer_field(fields[4], good);
                row.voiced_frames = integer_field(fields[5], good);
                row.not_converged_frames = integer_field(fields[6], good);
                row.vvv_skipped_frames = integer_field(fields[7], good);
                row.audio_seconds = real_field(fields[8], good);
                row.wall_seconds = real_field(fields[9], good);
                row.fingerprint = fields[10];
                // A summary with tracks has their fields in every row, empty where a row has
                // none.
                if (fields.size() == 16 &&
                    !(fields[11].empty() && fields[12].empty() && fields[13].empty() &&
                      fields[14].empty() && fields[15].empty())) {
                    row.tracks = true;
                    row.voiced_share = real_field(fields[11], good);
                    row.median_f0_hz = optional_real_field(fields[12], good);
                    for (std::size_t k = 0; k < 3; ++k) {
                        row.mean_formant_hz[k] = optional_real_field(fields[13 + k], good);
                    }
                }
                good = good &&
                       (row.status == "ok" || row.status == "error" || row.status == "skipped");
                if (good) {
                    rows.push_back(std::move(row));
                }
            }
            if (!good) {
                refuse(file_name + " holds a line that is not a summary row",
                       fatal_error::cause::read);
            }
            fields.assign(1, {});
        } else {
            fields.back() += c;
        }
    }
    // What follows the last line end is a row torn by a crash: dropped.
    return rows;
}

std::vector<summary_row> read_summary(const fs::path& summary_file) {
    std::vector<summary_row> rows = parse_rows(read_text(summary_file), summary_file.string());
    // += extends the file name itself, giving summary.csv.journal; /= would name an entry inside a
    // folder.
    fs::path journal = summary_file;
    journal += ".journal";
    std::vector<summary_row> later = parse_rows(read_text(journal), journal.string());
    std::map<std::string, std::size_t> where;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        where[rows[i].input] = i;
    }
    // Journal rows are newer than the summary's, and later ones newer than earlier ones. A
    // replaced row keeps its place, and a new input is entered in where, so that a second journal
    // row for it replaces the first.
    for (summary_row& row : later) {
        if (const auto it = where.find(row.input); it != where.end()) {
            rows[it->second] = std::move(row);
        } else {
            where[row.input] = rows.size();
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

void write_summary(const fs::path& summary_file, const std::vector<summary_row>& rows) {
    refuse_unless_file(summary_file, "write the summary");
    bool with_tracks = false;
    // One row with tracks gives the whole file the track columns, so all rows are looked at before
    // the header is written.
    for (const summary_row& row : rows) {
        with_tracks = with_tracks || row.tracks;
    }
    std::string text = header_text(with_tracks);
    for (const summary_row& row : rows) {
        text += csv_record(row, with_tracks);
    }
    const fs::path part = temporary_beside(summary_file);
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // The contents are synced before the rename; otherwise a crash could leave the summary's name
    // on a file whose data never reached the disk.
    bool good = fd >= 0 && write_all(fd, text) && ::fsync(fd) == 0;
    // Taken at once, since close and unlink below may change errno.
    const std::string why = good ? "" : reason();
    if (fd >= 0 && ::close(fd) != 0 && good) {
        good = false;
    }
    if (!good) {
        ::unlink(part.c_str());
        refuse("cannot write the summary " + summary_file.string() + ": " + why,
               fatal_error::cause::write);
    }
    if (!rename_into_place(part, summary_file)) {
        refuse("cannot write the summary " + summary_file.string() + ": " + reason(),
               fatal_error::cause::write);
    }
}

summary_store::summary_store(const fs::path& summary_file, std::vector<std::string> order,
                             bool resume)
    : summary_file_(summary_file), order_(std::move(order)) {
    journal_file_ = summary_file_;
    journal_file_ += ".journal";
    refuse_unless_file(summary_file_, "write the summary");
    refuse_unless_file(journal_file_, "write the journal");
    // Opened without O_TRUNC: the rows of an earlier run must survive until they are read, and the
    // file may still belong to a run that holds the lock. With O_APPEND each write goes to the
    // current end, which is the start again after a fold has emptied the journal.
    journal_fd_ = ::open(journal_file_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (journal_fd_ < 0) {
        refuse("cannot write in " + summary_file_.parent_path().string() + ": " + reason(),
               fatal_error::cause::write);
    }
    // LOCK_NB makes a second run fail at once instead of waiting. The lock comes before the files
    // are read or rewritten, and it lasts until the descriptor is closed.
    if (::flock(journal_fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(journal_fd_);
        refuse("another quelda-batch is writing " + summary_file_.string(),
               fatal_error::cause::output_refused);
    }
    try {
        if (resume) {
            for (summary_row& row : read_summary(summary_file_)) {
                rows_[row.input] = std::move(row);
            }
        }
        // Runs without the mutex, as no other thread can know the object yet. It also empties the
        // journal before the first record, so a torn last row is gone and cannot run together with
        // the next one appended. Without resume it leaves a summary of just the header.
        fold_locked();
    } catch (...) {
        ::close(journal_fd_);
        throw;
    }
}

// Gives up the lock but does not fold: rows recorded since the last fold stay in the journal until
// a resuming run reads them.
summary_store::~summary_store() {
    ::close(journal_fd_);
}

// Returns a copy, so that the caller holds nothing that another thread's record could change.
std::optional<summary_row> summary_store::previous(const std::string& input) const {
    const std::lock_guard lock(mutex_);
    if (const auto it = rows_.find(input); it != rows_.end()) {
        return it->second;
    }
    return std::nullopt;
}

void summary_store::record(const summary_row& row) {
    {
        const std::lock_guard lock(mutex_);
        // Written under the lock, so that the parts of two rows cannot mix when a write is taken
        // piecemeal.
        if (!write_all(journal_fd_, csv_record(row))) {
            refuse("cannot write the journal " + journal_file_.string() + ": " + reason(),
                   fatal_error::cause::write);
        }
        // Has to come before the fold, which writes the rows of the map and then empties the
        // journal; the new row would be lost from both.
        rows_[row.input] = row;
        // Folding rewrites every row: a few times a minute keeps it cheap for a large corpus.
        if (std::chrono::steady_clock::now() - last_fold_ > std::chrono::seconds(5)) {
            fold_locked();
        }
    }
    // Synced outside the lock, so that the workers' syncs overlap instead of queueing.
    if (::fdatasync(journal_fd_) != 0) {
        refuse("cannot write the journal " + journal_file_.string() + ": " + reason(),
               fatal_error::cause::write);
    }
}

void summary_store::keep(const summary_row& row) {
    const std::lock_guard lock(mutex_);
    // Reaches the disk with the next fold, not before.
    rows_[row.input] = row;
}

void summary_store::fold() {
    const std::lock_guard lock(mutex_);
    fold_locked();
}

// Copies the rows in the order given to the constructor; inputs that have no row yet are left out.
std::vector<summary_row> summary_store::rows() const {
    const std::lock_guard lock(mutex_);
    std::vector<summary_row> rows;
    for (const std::string& input : order_) {
        if (const auto it = rows_.find(input); it != rows_.end()) {
            rows.push_back(it->second);
        }
    }
    return rows;
}

// The caller holds mutex_, except in the constructor. record has to use this and not fold(), which
// would lock the same non-recursive mutex again. A row whose input is not in order_ stays in the
// map but is not written, so after a fold it is in neither file.
void summary_store::fold_locked() {
    std::vector<summary_row> rows;
    for (const std::string& input : order_) {
        if (const auto it = rows_.find(input); it != rows_.end()) {
            rows.push_back(it->second);
        }
    }
    write_summary(summary_file_, rows);
    // The summary holds every journal row now; a crash before this line only folds them again.
    if (::ftruncate(journal_fd_, 0) != 0) {
        refuse("cannot empty the journal " + journal_file_.string() + ": " + reason(),
               fatal_error::cause::write);
    }
    // Set only after success, so the time to the next fold counts from a summary that was really
    // written.
    last_fold_ = std::chrono::steady_clock::now();
}

} // namespace quelda::batch
