/*
 * Converts one channel of doubles from one rate to another through a libsoxr handle that the
 * object owns. The constructor and restart both go through make, which builds the handle from the
 * stored rates; process then feeds it piece by piece. A libsoxr error in either step becomes a
 * fatal_error that names the speech file.
 */
#include "input/resampler.hpp"

#include "quelda/error.hpp"

#include <cstdlib>
#include <soxr.h>

namespace quelda {

void pin_scalar_resampler_engine() {
    // The last argument makes setenv replace a value already in the environment.
    setenv("SOXR_USE_SIMD", "0", 1);
    setenv("SOXR_USE_SIMD32", "0", 1);
    setenv("SOXR_USE_SIMD64", "0", 1);
}

void resampler::deleter::operator()(soxr* s) const {
    soxr_delete(s);
}

resampler::resampler(double from_hz, double to_hz, std::string speech_file_name)
    : from_hz_(from_hz), to_hz_(to_hz), name_(std::move(speech_file_name)) {
    make();
}

void resampler::make() {
    // The used handle goes first, so a failed creation cannot leave it in place.
    soxr_.reset();
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, SOXR_DOUBLE_PRECISION);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_.reset(soxr_create(from_hz_, to_hz_, 1, &error, &io, &quality, &runtime));
    if (!soxr_ || error != nullptr) {
        throw fatal_error(fatal_error::cause::open,
                          "** Error to open " + name_ + ": cannot resample it: " +
                              (error != nullptr ? error : "libsoxr failed") + " **");
    }
}

void resampler::restart() {
    make();
}

std::size_t resampler::process(const double* x, std::size_t n, std::size_t& consumed, double* y,
                               std::size_t room) {
    std::size_t produced = 0;
    consumed = 0;
    // A null x is passed with length 0 and no place for a count, so consumed keeps its 0.
    const soxr_error_t error = soxr_process(soxr_.get(), x, x != nullptr ? n : 0,
                                            x != nullptr ? &consumed : nullptr, y, room, &produced);
    if (error != nullptr) {
        throw fatal_error(fatal_error::cause::read,
                          "** Error to read " + name_ + ": resampling failed: " + error + " **");
    }
    return produced;
}

const char* resampler::engine() const {
    return soxr_engine(soxr_.get());
}

} // namespace quelda
