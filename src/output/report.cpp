/*
 * Writes the text report: a header from the analysis conditions, then each frame's lines, through
 * a stream that report_file owns and closes. A frame reaches the file in one of two ways, both
 * using format_report_record: receive formats and writes it, or make_text fills the caller's
 * buffer and receive_made writes that text. begin must come first, because both ways use the
 * lpc_order_ it stores.
 */
#include "output/report.hpp"

#include "output/report_record.hpp"
#include "quelda/error.hpp"

namespace quelda {

void write_report_header(std::FILE* out, const std::string& speech_file_name,
                         const std::string& result_file_name, const analysis_condition& c) {
    const double fs = c.sampling_frequency;
    // Samples to milliseconds: 80 samples at 10000 Hz give 8.0.
    const float frame_ms = static_cast<float>(c.frame_length * 1000.0 / fs);
    const float window_ms = static_cast<float>(c.window_length * 1000.0 / fs);
    // The numbers are formatted as in the "C" locale, whatever the process's locale.
    std::string h = "QUELDA analysis result \n";
    h += "\nSpeech File: " + speech_file_name + " \n";
    h += "Result File: " + result_file_name + " \n";
    h += "\nAnalysis condition: \n";
    h += "    Sample Freq = " + integer_field(c.sampling_frequency, 0) + " Hz \n";
    h += "    Min. Pitch  = " + integer_field(c.min_pitch, 3) + " Hz \n";
    h += "    Max. Pitch  = " + integer_field(c.max_pitch, 3) + " Hz \n";
    h += "    Frame Length= " + integer_field(c.frame_length, 3) + " (" +
         fixed_field(static_cast<double>(frame_ms), 4, 1) + " ms) \n";
    h += "    WindowLength= " + integer_field(c.window_length, 0) + " (" +
         fixed_field(static_cast<double>(window_ms), 4, 1) + " ms) \n";
    h += "    Voiced Thres= " + fixed_field(static_cast<double>(c.voiced_threshold), 5, 2) + " \n";
    h += "    Ampl. Thres = " + integer_field(c.amplitude_threshold, 0) + " \n";
    h += "    LPC Order   = " + integer_field(c.lpc_order, 0) + " \n";
    h += "\nFrame  Ampl Pitch  C_MAX      k1";
    h += "    F1    F2    F3    F4    F5(Hz)\n";
    h += "       (dB) (Hz)        ";
    h += "            B1    B2    B3    B4    B5(Hz)\n";
    std::fwrite(h.data(), 1, h.size(), out);
}

void write_report_record(std::FILE* out, std::int64_t frame_number, const frame_result& result,
                         int lpc_order) {
    char line[report_record_capacity];
    const std::size_t length =
        format_report_record(line, sizeof line, frame_number, result, lpc_order);
    // Writes by length, so the line needs no terminating zero.
    std::fwrite(line, 1, length, out);
}

report_file::report_file(const std::string& name, const std::string& shown_name)
    : file_(std::fopen(name.c_str(), "w")) {
    if (!file_) {
        throw fatal_error(fatal_error::cause::create, "** Error to open " + shown_name + " **");
    }
    constexpr std::size_t buffer_size = 1 << 16;
    // setvbuf must come before any other operation on the stream. The null pointer leaves the
    // 65536-byte buffer to the C library, so there is none to keep alive here.
    std::setvbuf(file_.get(), nullptr, _IOFBF, buffer_size);
}

bool report_file::flush_and_check() {
    // fflush tells of this flush only; the stream's error flag stays set after an earlier write
    // that failed, so a late check still finds it.
    return std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
}

void report_writer::begin(const run_description& run) {
    lpc_order_ = run.condition.lpc_order;
    // Decides whether written checks the file after each frame.
    as_they_come_ = run.frames_as_they_come;
    write_report_header(file_.stream(), run.speech_file_name, name_, run.condition);
}

void report_writer::receive(const frame_record& frame) {
    write_report_record(file_.stream(), frame.frame_number, frame.result, lpc_order_);
    written();
}

// Writes only to out and leaves the file alone; the text gets there through receive_made.
std::size_t report_writer::make_text(const frame_record& frame, char* out,
                                     std::size_t capacity) const noexcept {
    return format_report_record(out, capacity, frame.frame_number, frame.result, lpc_order_);
}

void report_writer::receive_made(const frame_record& /*frame*/, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), file_.stream());
    written();
}

void report_writer::written() {
    // A capture may go on for hours: a write that fails ends it at once.
    if (as_they_come_ && !file_.flush_and_check()) {
        throw fatal_error(fatal_error::cause::write, "** Error to write " + name_ + " **");
    }
}

void report_writer::finish() {
    // Also finds failures from earlier frames that were not checked as they were written.
    if (!file_.flush_and_check()) {
        throw fatal_error(fatal_error::cause::write, "** Error to write " + name_ + " **");
    }
}

} // namespace quelda
