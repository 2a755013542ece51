/*
 * Lets an array of samples be read as if it were an audio file. The constructors call open, which
 * writes the samples through libsndfile to an in-memory W64 file and builds an audio_source on
 * that file's /proc path. Later calls are forwarded to this reader through named, which puts the
 * array's name in place of the path in notes and error messages.
 */
#include "input/array_source.hpp"

#include "input/audio_format.hpp"
#include "quelda/error.hpp"

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

namespace quelda {

namespace {

inline constexpr const char* array_name = "(array)";

std::string with_array_name(std::string message, const std::string& file_name) {
    // The search resumes where the replacement begins, and it ends because array_name does not
    // contain the path. An empty file_name would match forever, so open sets the path before named
    // is first used.
    for (auto at = message.find(file_name); at != std::string::npos;
         at = message.find(file_name, at)) {
        message.replace(at, file_name.size(), array_name);
    }
    return message;
}

[[noreturn]] void cannot_hold(const char* why) {
    throw fatal_error(fatal_error::cause::open,
                      std::string("** Error to open ") + array_name + ": " + why + " **");
}

sf_count_t write_samples(SNDFILE* file, std::span<const std::int16_t> x) {
    return sf_write_short(file, x.data(), static_cast<sf_count_t>(x.size()));
}
sf_count_t write_samples(SNDFILE* file, std::span<const float> x) {
    return sf_write_float(file, x.data(), static_cast<sf_count_t>(x.size()));
}
sf_count_t write_samples(SNDFILE* file, std::span<const double> x) {
    return sf_write_double(file, x.data(), static_cast<sf_count_t>(x.size()));
}

// Declared without a general body: only the three sample types below have an encoding, each stored
// in its own width.
template <typename T> int subformat();
template <> int subformat<std::int16_t>() {
    return SF_FORMAT_PCM_16;
}
template <> int subformat<float>() {
    return SF_FORMAT_FLOAT;
}
template <> int subformat<double>() {
    return SF_FORMAT_DOUBLE;
}

} // namespace

array_source::owned_fd::~owned_fd() {
    if (fd >= 0) {
        close(fd);
    }
}

array_source::notes_buffer::~notes_buffer() {
    // The stream must be closed before the buffer is freed, since closing a memory stream still
    // writes to it and updates its address and size.
    if (stream != nullptr) {
        std::fclose(stream);
    }
    std::free(text);
}

void array_source::hand_on_notes() {
    // A memory stream brings text and size up to date only on a flush or close, and the buffer may
    // move as it grows, so both are read afresh after the flush. With 30 bytes handed on and a
    // size of 50, the last 20 are sent.
    if (audio_notes_.stream == nullptr || std::fflush(audio_notes_.stream) != 0) {
        return;
    }
    if (notes_ != nullptr && audio_notes_.size > notes_handed_on_) {
        const std::string text(audio_notes_.text + notes_handed_on_,
                               audio_notes_.size - notes_handed_on_);
        std::fputs(with_array_name(text, file_name_).c_str(), notes_);
    }
    notes_handed_on_ = audio_notes_.size;
}

// Runs f, which must return a value. Notes are handed on before the result is returned or the
// error is thrown again, so they reach the caller's stream ahead of the failure they may explain.
template <typename F> auto array_source::named(F f) {
    try {
        auto result = f();
        hand_on_notes();
        return result;
    } catch (const fatal_error& error) {
        hand_on_notes();
        throw fatal_error(with_array_name(error.message(), file_name_), error);
    }
}

template <typename T>
void array_source::open(std::span<const T> x, int rate_hz, const input_options& options) {
    file_.fd = memfd_create("quelda-array", MFD_CLOEXEC);
    if (file_.fd < 0) {
        cannot_hold("no in-memory file");
    }
    // Opening this path gives the reader its own file position, starting at 0, while the path
    // works only as long as file_.fd stays open. That is why sf_open_fd is told below not to close
    // the descriptor.
    file_name_ = "/proc/self/fd/" + std::to_string(file_.fd);
    if (rate_hz < min_file_rate_hz || rate_hz > max_file_rate_hz) {
        throw fatal_error(fatal_error::cause::open,
                          std::string("** Error to open ") + array_name + ": its rate of " +
                              std::to_string(rate_hz) + " Hz is outside " +
                              std::to_string(min_file_rate_hz) + " to " +
                              std::to_string(max_file_rate_hz) + " Hz **");
    }
    SF_INFO info{};
    info.samplerate = rate_hz;
    info.channels = 1;
    info.format = SF_FORMAT_W64 | subformat<T>();
    // Floats are stored as they are: no clipping, no scaling on the way in.
    SNDFILE* file = sf_open_fd(file_.fd, SFM_WRITE, &info, SF_FALSE);
    if (file == nullptr) {
        cannot_hold(sf_strerror(nullptr));
    }
    const bool written = write_samples(file, x) == static_cast<sf_count_t>(x.size());
    // The close comes first in the test so that it runs even after a short write; it also
    // completes the file's header, which the reader needs.
    if (sf_close(file) != 0 || !written) {
        cannot_hold("the samples could not be written to memory");
    }
    notes_ = options.notes;
    audio_notes_.stream = open_memstream(&audio_notes_.text, &audio_notes_.size);
    // Only the copy's notes go to the memory stream; notes_ keeps the caller's stream, where
    // hand_on_notes sends the renamed text.
    input_options audio_options = options;
    audio_options.notes = audio_notes_.stream;
    audio_ = named(
        [&] { return std::make_unique<audio_source>(file_name_, container::w64, audio_options); });
}

array_source::array_source(std::span<const std::int16_t> x, int rate_hz,
                           const input_options& options) {
    open(x, rate_hz, options);
}

array_source::array_source(std::span<const float> x, int rate_hz, const input_options& options) {
    open(x, rate_hz, options);
}

array_source::array_source(std::span<const double> x, int rate_hz, const input_options& options) {
    open(x, rate_hz, options);
}

array_source::~array_source() = default;

speech_scan array_source::pre_scan(int analysis_rate_hz) {
    return named([&] { return audio_->pre_scan(analysis_rate_hz); });
}

bool array_source::read_frame(std::int16_t* frame, int L) {
    return named([&] { return audio_->read_frame(frame, L); });
}

} // namespace quelda
