// A run kept in memory, for callers that want its results as values (the Python module): the
// frames, the pages, the reader's notes and the warnings as the run emitted them, the report
// as the program writes it, and the error that ended the run, if any. Nothing is printed.
#pragma once

#include "display/memory_pages.hpp"
#include "quelda/error.hpp"
#include "quelda/frame_record.hpp"
#include "quelda/run_description.hpp"
#include "run/driver.hpp"
#include "run/recorded_samples.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quelda {

class memory_run {
  public:
    // What a run keeps once it has run, as plain values: to copy a run to another process
    // (the Python module's pickles) and make it there again.
    struct kept {
        std::string speech_file_name;
        bool begun = false;
        run_description description;
        std::vector<frame_record> frames;
        std::vector<std::string> warnings;
        std::vector<std::string> notes;
        kept_pages pages;
        std::vector<std::int16_t> samples; // the samples the run read, as it read them
    };

    // speech_file_name as the report names it: a path, or "(array)".
    explicit memory_run(std::string speech_file_name);
    // A run that has run, made again from what it kept; it has no failure.
    explicit memory_run(kept contents);
    ~memory_run();
    memory_run(const memory_run&) = delete;
    memory_run& operator=(const memory_run&) = delete;

    // Where the reader's notes go: for the input options of a source made before run().
    std::FILE* notes_stream() const { return notes_; }

    // Runs request with this run's own receiver, pages, notes and warnings (its receivers,
    // warnings and skip notes are replaced; its speech file name is this run's). A
    // fatal_error that ends the run is kept in failure(); anything else is thrown.
    void run(run_request request);

    const std::string& speech_file_name() const { return speech_file_name_; }
    // True once the pre-scan was done and the frames began.
    bool begun() const { return begun_; }
    const run_description& description() const { return description_; }
    const std::vector<frame_record>& frames() const { return frames_; }
    // "frame n: *** NOT CONVERGED ***" for each frame whose roots did not converge, and
    // "*** frame n: vvv <= 0.0, not analysed ***" for each frame keep_going left unanalysed,
    // in frame order.
    const std::vector<std::string>& warnings() const { return warnings_; }
    // What the reader said of the samples, one line each.
    const std::vector<std::string>& notes() const { return note_lines_; }
    const std::optional<fatal_error>& failure() const { return failure_; }
    kept contents() const;

    // The report byte for byte, with result_file_name on its "Result File:" line; empty when
    // the frames never began.
    std::string report(const std::string& result_file_name) const;

    std::size_t page_count() const { return pages_.deflated.size(); }
    screen_size page_size() const { return pages_.size; }
    // Page g as 8-bit RGB, row by row; g below page_count().
    std::vector<std::uint8_t> page_rgb(std::size_t g) const;
    // Page g as the PNG file --pages writes; g below page_count().
    std::vector<unsigned char> page_png(std::size_t g) const;

    // The run as the web page --html writes, into file_name (as shown_name in messages):
    // the frames kept and, from the samples the run read, the waveform, the spectrogram and
    // (with audio) the samples, compressed as a long page's are when compressed_audio is
    // set, on jobs threads (0: the cores this process may use). Throws fatal_error when the
    // file cannot be written, and when this build writes no pages.
    void write_page(const std::string& file_name, const std::string& shown_name, bool audio,
                    bool compressed_audio = false, int jobs = 0) const;

  private:
    friend class memory_collector;
    std::string speech_file_name_;
    bool begun_ = false;
    run_description description_;
    std::vector<frame_record> frames_;
    std::vector<std::string> warnings_;
    std::vector<std::string> note_lines_;
    kept_pages pages_;
    std::optional<fatal_error> failure_;
    std::shared_ptr<recorded_samples> samples_; // in memory
    mutable std::mutex page_mutex_;             // one page at a time reads the samples
    char* notes_text_ = nullptr;
    std::size_t notes_size_ = 0;
    std::FILE* notes_ = nullptr;
};

} // namespace quelda
