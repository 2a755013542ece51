// The result report: a header with the file names and the nine conditions, two heading
// lines, then two lines per frame column:
//   "%4d  %5d  %3d  %6.3f  %6.3f " frame, amplitude, pitch, C_MAX, k1, then "%5.0f " for
//   each of the p/2 formant frequencies; "       %4.1f                      " amplitude_db,
//   then "%5.0f " for each bandwidth. A wider value widens its field.
#pragma once

#include "output/frame_receiver.hpp"
#include "quelda/analysis_condition.hpp"
#include "quelda/frame_result.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace quelda {

void write_report_header(std::FILE* out, const std::string& speech_file_name,
                         const std::string& result_file_name, const analysis_condition& c);
void write_report_record(std::FILE* out, std::int64_t frame_number, const frame_result& result,
                         int lpc_order);

// The result file, created at start-up and written through a large buffer; closed when the
// run ends, however it ends.
class report_file {
  public:
    // Creates (or empties) the file; "** Error to open %s **" when it cannot, naming it
    // shown_name (the name it is known by when it is written under a temporary one).
    explicit report_file(const std::string& name) : report_file(name, name) {}
    report_file(const std::string& name, const std::string& shown_name);
    std::FILE* stream() const { return file_.get(); }
    // Flushes what is buffered; false when any write has failed.
    bool flush_and_check();

  private:
    struct closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, closer> file_;
};

// The report as a receiver of the run's frames.
class report_writer final : public frame_receiver, private frame_text_maker {
  public:
    // Creates the file at start-up; "** Error to open %s **" when it cannot.
    explicit report_writer(const std::string& name) : report_writer(name, name) {}
    // Writes the file file_name while its header and messages name it shown_name: a report
    // written under a temporary name and renamed into place when it is done.
    report_writer(const std::string& file_name, const std::string& shown_name)
        : name_(shown_name), file_(file_name, shown_name) {}
    void begin(const run_description& run) override;
    bool reads_scan() const override { return false; }
    void receive(const frame_record& frame) override;
    // The frame's two report lines.
    const frame_text_maker* text_maker() const override { return this; }
    std::size_t make_text(const frame_record& frame, char* out,
                          std::size_t capacity) const noexcept override;
    void receive_made(const frame_record& frame, std::string_view text) override;
    // "** Error to write %s **" when a write has failed.
    void finish() override;

  private:
    void written();

    std::string name_;
    report_file file_;
    int lpc_order_ = 0;
    bool as_they_come_ = false;
};

} // namespace quelda
