/*
 * Creates a mono 16-bit WAV file through libsndfile, appends samples to it and closes it with the
 * object, turning a failed open or a short write into a fatal_error.
 */
#include "input/wav_record.hpp"

#include "quelda/error.hpp"

#include <sndfile.h>

namespace quelda {

namespace {

[[noreturn]] void refuse(const std::string& name, const char* reason) {
    throw fatal_error(fatal_error::cause::write,
                      "quelda: cannot write the recording " + name + ": " + reason + "\n", 1,
                      fatal_error::channel::standard_error);
}

} // namespace

wav_record::wav_record(const std::string& name, int rate_hz) : name_(name) {
    SF_INFO format{};
    format.samplerate = rate_hz;
    format.channels = 1;
    format.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    file_ = sf_open(name.c_str(), SFM_WRITE, &format);
    if (file_ == nullptr) {
        // No handle exists after a failed open, so the reason is asked for with a null one.
        refuse(name, sf_strerror(nullptr));
    }
    sf_command(file_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
}

wav_record::~wav_record() {
    if (file_ != nullptr) {
        sf_close(file_);
    }
}

void wav_record::write(const std::int16_t* samples, std::int64_t count) {
    // A count of zero or less writes nothing and is no error.
    if (count > 0 && sf_write_short(file_, samples, count) != count) {
        refuse(name_, sf_strerror(file_));
    }
}

} // namespace quelda
