// The summary of a batch, DIR/summary.csv (or summary-K-of-N.csv for a shard): one row per
// finished input, in the inputs' order, with a header line; fields are quoted as CSV wants
// (a field with a comma, a quote or a line end is quoted, quotes doubled).
//
// Kept current through an append-only journal beside it (NAME.journal): every finished
// input appends its row there and syncs it, and every few seconds (and at the end) the rows
// are folded into a new summary written under a temporary name, synced and renamed into
// place, after which the journal is emptied. A crash at any moment leaves a whole summary
// and a journal whose rows are folded in again by the next run; a torn last journal row is
// dropped. The journal is locked, so two runs never write one summary.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelda::batch {

struct summary_row {
    std::string input;
    std::string conditions;
    std::string status; // "ok", "error" or "skipped" (done before, outputs kept)
    std::string message;
    std::int64_t frames = 0; // the frames the report holds (those before an error)
    std::int64_t voiced_frames = 0;
    std::int64_t not_converged_frames = 0; // frames whose root finder did not converge
    std::int64_t vvv_skipped_frames = 0;   // frames left unanalysed for vvv <= 0 (keep going)
    double audio_seconds = 0;
    double wall_seconds = 0;
    std::string fingerprint;
    // With tracks, over the frames the table holds: the share the f0 track calls voiced, the
    // median of their f0 (the mean of the middle two of an even count) and the means of
    // their F1, F2, F3 where the tracks give them; NaN (an empty field) where there is none.
    bool tracks = false;
    double voiced_share = 0;
    double median_f0_hz = 0;
    std::array<double, 3> mean_formant_hz{};
};

// What rows count: the inputs, by their status, and their audio.
struct summary_counts {
    std::size_t files = 0;
    std::size_t ok = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    double audio_seconds = 0;
    void add(const summary_row& row);
};

summary_counts count_rows(const std::vector<summary_row>& rows);

inline constexpr const char* summary_header =
    "input,conditions,status,message,frames,voiced_frames,not_converged_frames,"
    "vvv_skipped_frames,audio_seconds,wall_seconds,fingerprint\n";
// With tracks the header ends with these columns instead of the line end.
inline constexpr const char* summary_track_columns =
    ",track_voiced_share,track_median_f0_hz,track_mean_f1_hz,track_mean_f2_hz,"
    "track_mean_f3_hz\n";

// The row as a summary line: with the track fields when with_tracks (empty for a row
// without tracks), else without them. Fixed decimals: the share 4, f0 3, the formants 1.
std::string csv_record(const summary_row& row, bool with_tracks);
inline std::string csv_record(const summary_row& row) {
    return csv_record(row, row.tracks);
}
// The rows of a summary or journal text; a last row without its line end is dropped, as is
// the header. Throws fatal_error (status 1) for a row that is not a summary row.
std::vector<summary_row> parse_rows(const std::string& text, const std::string& file_name);
// The rows of a summary file and of its journal, the journal's rows replacing earlier ones
// for the same input; none when neither exists.
std::vector<summary_row> read_summary(const std::filesystem::path& summary_file);
// Writes rows as the summary file, atomically (temporary name, sync, rename).
void write_summary(const std::filesystem::path& summary_file, const std::vector<summary_row>& rows);

class summary_store {
  public:
    // Opens and locks the journal; with resume, takes the rows already there (summary and
    // journal), else starts empty. order lists the inputs, whose rows the summary holds in
    // that order. Throws fatal_error (status 1) when the folder cannot be written or another
    // run holds the lock.
    summary_store(const std::filesystem::path& summary_file, std::vector<std::string> order,
                  bool resume);
    ~summary_store();
    summary_store(const summary_store&) = delete;
    summary_store& operator=(const summary_store&) = delete;

    std::optional<summary_row> previous(const std::string& input) const;
    // Appends the row to the journal (synced) and folds when due; safe from any thread.
    // Throws fatal_error (status 1) when the journal cannot be written.
    void record(const summary_row& row);
    // Takes a row kept from before without journaling it: the summary already has it.
    void keep(const summary_row& row);
    // Writes the summary now and empties the journal.
    void fold();
    const std::filesystem::path& file() const { return summary_file_; }
    std::vector<summary_row> rows() const;

  private:
    void fold_locked();

    std::filesystem::path summary_file_;
    std::filesystem::path journal_file_;
    std::vector<std::string> order_;
    std::map<std::string, summary_row> rows_;
    int journal_fd_ = -1;
    mutable std::mutex mutex_;
    std::chrono::steady_clock::time_point last_fold_;
};

} // namespace quelda::batch
