/*
 * Runs a request through the driver with collecting receivers in place of printed output, then
 * serves what was gathered as a text report, RGB or PNG pages, or a web page. During the run the
 * collector writes frames and warnings straight into the memory_run, while page images, notes and
 * samples gather in their own stores. Pages and notes are moved over once the driver returns or
 * ends in a fatal_error. The accessors work from that kept state alone, so they give results only
 * after run() or on an object rebuilt from contents().
 */
#include "run/memory_run.hpp"

#include "display/display_factory.hpp"
#include "display/graphics_surface.hpp"
#include "display/png_pages.hpp"
#include "output/frame_receiver.hpp"
#include "output/output_plan.hpp"
#include "output/report.hpp"
#include "quelda/config.hpp"
#include "run/c_locale.hpp"
#include "run/usable_cores.hpp"
#if QUELDA_WITH_HTML
#include "output/html_page.hpp"
#endif

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace quelda {

// Keeps every frame of the run, and says the frames the run warns of as it sees them.
class memory_collector final : public frame_receiver {
  public:
    explicit memory_collector(memory_run& into) : into_(into) {}
    void begin(const run_description& run) override {
        into_.description_ = run;
        into_.begun_ = true;
        tracks_ = run.tracks;
        // One more than the announced count is reserved: 100 frames reserve 101. A negative count
        // reserves nothing, and the cap of 1 << 24 (16777216) keeps a huge count from claiming
        // memory up front; past it the vector simply grows.
        into_.frames_.reserve(static_cast<std::size_t>(
            std::max<std::int64_t>(0, std::min<std::int64_t>(run.state.frame_count + 1, 1 << 24))));
    }
    void receive(const frame_record& frame) override {
        into_.frames_.push_back(frame);
        if (frame.analysed && !frame.converged) {
            into_.warnings_.push_back("frame " + std::to_string(frame.frame_number) + ": " +
                                      not_converged_warning);
        }
        if (frame.vvv_skipped) {
            into_.warnings_.push_back(skipped_frame_note(frame.frame_number));
        }
    }
    // With tracks, each frame comes with them, the look-ahead later.
    bool wants_tracks() const override { return tracks_; }
    void finish() override {}

  private:
    memory_run& into_;
    bool tracks_ = false;
};

// notes_text_ and notes_size_ are declared before notes_, so their null and zero initialisers have
// run by the time open_memstream takes their addresses. The stream goes on writing to those two
// members, which ties it to this object's place in memory.
memory_run::memory_run(std::string speech_file_name)
    : speech_file_name_(std::move(speech_file_name)), samples_(recorded_samples::in_memory()),
      notes_(open_memstream(&notes_text_, &notes_size_)) {}

// notes_ stays null here, since the note lines arrive already split; the destructor and run() test
// for that. Count and peak of the samples are worked out again by in_memory().
memory_run::memory_run(kept contents)
    : speech_file_name_(std::move(contents.speech_file_name)), begun_(contents.begun),
      description_(std::move(contents.description)), frames_(std::move(contents.frames)),
      warnings_(std::move(contents.warnings)), note_lines_(std::move(contents.notes)),
      pages_(std::move(contents.pages)),
      samples_(recorded_samples::in_memory(std::move(contents.samples))) {}

memory_run::kept memory_run::contents() const {
    return {speech_file_name_, begun_,      description_, frames_,
            warnings_,         note_lines_, pages_,       samples_->held()};
}

// The stream is closed before its buffer is freed, because closing still flushes into that buffer
// and may move it.
memory_run::~memory_run() {
    if (notes_ != nullptr) {
        std::fclose(notes_);
    }
    std::free(notes_text_);
}

void memory_run::run(run_request request) {
    memory_collector collector(*this);
    memory_pages* pages = nullptr;
    const auto screen = make_memory_display(vga_driver, pages);
    request.speech_file_name = speech_file_name_;
    request.input.notes = notes_;
    request.receivers = {&collector};
    // The driver and this object share one new recording, so what the run reads is what contents()
    // and write_page() find later.
    samples_ = recorded_samples::in_memory();
    request.recorded = samples_;
    // The frame records say these; the warnings list them.
    request.warnings = nullptr;
    request.skip_notes = nullptr;
    try {
        // Only fatal_error is held back, so the steps below still collect the pages and notes of a
        // run that ended early. Any other exception leaves at once and skips them.
        quelda::run(request, *screen);
    } catch (const fatal_error& error) {
        failure_ = error;
    }
    pages_ = std::move(pages->pages());
    note_lines_.clear();
    // The flush brings notes_text_ and notes_size_ up to date; before it they may lag behind what
    // was written. The text is then split from its start: "a\n\nb" gives "a", an empty line and
    // "b", and a final newline adds no extra entry.
    if (notes_ != nullptr && std::fflush(notes_) == 0) {
        std::string line;
        for (std::size_t i = 0; i < notes_size_; ++i) {
            if (notes_text_[i] == '\n') {
                note_lines_.push_back(line);
                line.clear();
            } else {
                line.push_back(notes_text_[i]);
            }
        }
        if (!line.empty()) {
            note_lines_.push_back(line);
        }
    }
}

std::string memory_run::report(const std::string& result_file_name) const {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    if (out == nullptr) {
        throw std::bad_alloc();
    }
    if (begun_) {
        // The C locale holds for header and records alike, since the decimal point that printf
        // writes follows the locale.
        const c_locale_scope c_locale;
        write_report_header(out, speech_file_name_, result_file_name, description_.condition);
        for (const frame_record& f : frames_) {
            write_report_record(out, f.frame_number, f.result, description_.condition.lpc_order);
        }
    }
    std::fclose(out);
    // Buffer and size are final only after fclose. The length is passed explicitly, and the buffer
    // belongs to this function until it is freed below.
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

std::vector<std::uint8_t> memory_run::page_rgb(std::size_t g) const {
    const std::vector<std::uint8_t> pixels = pages_.pixels(g);
    std::vector<std::uint8_t> rgb_bytes;
    rgb_bytes.reserve(pixels.size() * 3);
    for (const std::uint8_t index : pixels) {
        // Only the low four bits pick the colour, so the index stays within 0 to 15: a pixel of 18
        // would take entry 2.
        const rgb colour = palette[index & 15];
        rgb_bytes.push_back(colour.r);
        rgb_bytes.push_back(colour.g);
        rgb_bytes.push_back(colour.b);
    }
    return rgb_bytes;
}

std::vector<unsigned char> memory_run::page_png(std::size_t g) const {
    return png_bytes(pages_.pixels(g), pages_.size.width, pages_.size.height);
}

void memory_run::write_page(const std::string& file_name, const std::string& shown_name, bool audio,
                            bool compressed_audio, int jobs) const {
#if QUELDA_WITH_HTML
    // Held until the page is done, because replays of a file-backed recording share one reading
    // position. The mutex is mutable so that this const method can lock it.
    const std::lock_guard lock(page_mutex_);
    // Each call opens another source on the kept samples, so the writer can go through them more
    // than once.
    const html_writer::source_opener replay = [this] { return samples_->replay(); };
    html_writer page(
        file_name, shown_name, replay,
        html_options{
            audio, {}, speech_file_name_, compressed_audio, jobs > 0 ? jobs : usable_cores()});
    // Without a description there is nothing to begin the page with, so it is abandoned with the
    // failure's message, or an empty one when no failure was kept.
    if (!begun_) {
        page.abandon(failure_ ? failure_->message() : std::string());
        return;
    }
    page.begin(description_);
    for (const frame_record& f : frames_) {
        page.receive(f);
    }
    // The frames that came before the failure have already been handed over at this point; the
    // message then ends the page in place of finish().
    if (failure_) {
        page.abandon(failure_->message());
    } else {
        page.finish();
    }
#else
    static_cast<void>(file_name);
    static_cast<void>(shown_name);
    static_cast<void>(audio);
    static_cast<void>(compressed_audio);
    static_cast<void>(jobs);
    throw no_web_pages_error();
#endif
}

} // namespace quelda
