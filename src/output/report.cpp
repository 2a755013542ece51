#include "output/report.hpp"

#include "quelda/error.hpp"

namespace quelda {

void write_report_header(std::FILE* out, const std::string& speech_file_name,
                         const std::string& result_file_name, const analysis_condition& c) {
    const double fs = c.sampling_frequency;
    const float frame_ms = static_cast<float>(c.frame_length * 1000.0 / fs);
    const float window_ms = static_cast<float>(c.window_length * 1000.0 / fs);
    std::fputs("QUELDA analysis result \n", out);
    std::fprintf(out, "\nSpeech File: %s \n", speech_file_name.c_str());
    std::fprintf(out, "Result File: %s \n", result_file_name.c_str());
    std::fputs("\nAnalysis condition: \n", out);
    std::fprintf(out, "    Sample Freq = %d Hz \n", c.sampling_frequency);
    std::fprintf(out, "    Min. Pitch  = %3d Hz \n", c.min_pitch);
    std::fprintf(out, "    Max. Pitch  = %3d Hz \n", c.max_pitch);
    std::fprintf(out, "    Frame Length= %3d (%4.1f ms) \n", c.frame_length,
                 static_cast<double>(frame_ms));
    std::fprintf(out, "    WindowLength= %d (%4.1f ms) \n", c.window_length,
                 static_cast<double>(window_ms));
    std::fprintf(out, "    Voiced Thres= %5.2f \n", static_cast<double>(c.voiced_threshold));
    std::fprintf(out, "    Ampl. Thres = %d \n", c.amplitude_threshold);
    std::fprintf(out, "    LPC Order   = %d \n", c.lpc_order);
    std::fputs("\nFrame  Ampl Pitch  C_MAX      k1", out);
    std::fputs("    F1    F2    F3    F4    F5(Hz)\n", out);
    std::fputs("       (dB) (Hz)        ", out);
    std::fputs("            B1    B2    B3    B4    B5(Hz)\n", out);
}

void write_report_record(std::FILE* out, std::int64_t frame_number, const frame_result& result,
                         int lpc_order) {
    std::fprintf(out, "%4lld  %5d  %3d  %6.3f  %6.3f ", static_cast<long long>(frame_number),
                 result.amplitude, result.pitch, static_cast<double>(result.C_MAX),
                 static_cast<double>(result.k1));
    for (int i = 0; i < lpc_order / 2; ++i) {
        std::fprintf(out, "%5.0f ", static_cast<double>(result.formant_frequency[i]));
    }
    std::fprintf(out, "\n       %4.1f                      ",
                 static_cast<double>(result.amplitude_db));
    for (int i = 0; i < lpc_order / 2; ++i) {
        std::fprintf(out, "%5.0f ", static_cast<double>(result.formant_bandwidth[i]));
    }
    std::fputc('\n', out);
}

report_file::report_file(const std::string& name, const std::string& shown_name)
    : file_(std::fopen(name.c_str(), "w")) {
    if (!file_) {
        throw fatal_error("** Error to open " + shown_name + " **");
    }
    constexpr std::size_t buffer_size = 1 << 16;
    std::setvbuf(file_.get(), nullptr, _IOFBF, buffer_size);
}

bool report_file::flush_and_check() {
    return std::fflush(file_.get()) == 0 && std::ferror(file_.get()) == 0;
}

void report_writer::begin(const run_description& run) {
    lpc_order_ = run.condition.lpc_order;
    write_report_header(file_.stream(), run.speech_file_name, name_, run.condition);
}

void report_writer::receive(const frame_record& frame) {
    write_report_record(file_.stream(), frame.frame_number, frame.result, lpc_order_);
}

void report_writer::finish() {
    if (!file_.flush_and_check()) {
        throw fatal_error("** Error to write " + name_ + " **");
    }
}

} // namespace quelda
