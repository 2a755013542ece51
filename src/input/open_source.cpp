#include "input/open_source.hpp"

#include "input/audio_format.hpp"
#include "input/audio_source.hpp"
#include "input/file_kind.hpp"
#include "input/raw_source.hpp"
#include "quelda/error.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>

namespace quelda {

namespace {

// Bare samples under a recording's name: said once the rate they are taken at is known.
class headerless_source final : public sample_source {
  public:
    headerless_source(std::unique_ptr<raw_source> raw, std::string name, std::FILE* notes)
        : raw_(std::move(raw)), name_(std::move(name)), notes_(notes) {}

    // A file of no samples is misread as nothing: no note.
    speech_scan pre_scan(int analysis_rate_hz) override {
        const speech_scan scan = raw_->pre_scan(analysis_rate_hz);
        if (notes_ != nullptr && !noted_ && scan.sample_count > 0) {
            std::fprintf(notes_,
                         "quelda: %s: no audio header found; read as bare 16-bit samples at %d "
                         "Hz\n",
                         name_.c_str(), analysis_rate_hz);
            noted_ = true;
        }
        return scan;
    }
    bool read_frame(std::int16_t* frame, int L) override { return raw_->read_frame(frame, L); }
    source_info info() const override { return raw_->info(); }
    bool changed_since_pre_scan() const override { return raw_->changed_since_pre_scan(); }

  private:
    std::unique_ptr<raw_source> raw_;
    std::string name_;
    std::FILE* notes_;
    bool noted_ = false;
};

// The reader the file's first bytes call for. A file that cannot be read, or holds nothing,
// goes to the raw reader, which says "** Error to open %s **" or reads no samples.
container container_of(const std::string& name, const input_options& options) {
    std::array<unsigned char, magic_length> head{};
    std::size_t got = 0;
    if (!options.force_raw) {
        std::ifstream in(name, std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), head.size());
        got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
    }
    if (got == 0) {
        return container::raw;
    }
    return detect_container({head.data(), got}, name, options.force_raw);
}

} // namespace

std::unique_ptr<sample_source> open_source(const std::string& name, const input_options& options) {
    // Before the first bytes are looked at: opening a pipe would wait for a writer.
    check_speech_file_kind(name);
    const container kind = container_of(name, options);
    if (kind == container::raw) {
        auto raw = std::make_unique<raw_source>(name);
        if (options.channel > 1) {
            throw fatal_error(fatal_error::cause::open,
                              "** Error to open " + name + ": --channel " +
                                  std::to_string(options.channel) +
                                  " asked, raw samples have 1 channel **");
        }
        if (!options.force_raw && named_like_a_recording(name)) {
            return std::make_unique<headerless_source>(std::move(raw), name, options.notes);
        }
        return raw;
    }
    if (kind == container::nist) {
        check_sphere_coding(name);
    }
    return std::make_unique<audio_source>(name, kind, options);
}

} // namespace quelda
