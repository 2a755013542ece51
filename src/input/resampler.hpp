// One channel of samples from the file's rate to the analysis rate, with libsoxr.
//
// The recipe: very high quality (28-bit precision, linear phase) on 64-bit samples in and
// out, no dither, one thread. libsoxr picks a scalar or a SIMD engine when a resampler is
// made (by the processor, or by SOXR_USE_SIMD / SOXR_USE_SIMD64 in the environment); at this
// precision both engines work in doubles and their samples differ by about 1e-15 of their
// value, far below the one rounding to 16 bits that follows, and gave the same 16-bit
// samples on every signal tried (a test runs both). A sample whose exact value lies next to a
// half could still round differently, so the programs pin the scalar engine: the same bits
// on every x86-64 processor. At 20-bit precision libsoxr works in floats, and there the
// engines' samples differ by about 0.01 and round differently.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct soxr;

namespace quelda {

// Makes every resampler of the process use libsoxr's scalar engines, whatever the processor
// and the environment say. libsoxr reads only its environment variables for this, so they are
// set: call it at the start of the program, before any thread is started.
void pin_scalar_resampler_engine();

class resampler {
  public:
    // Throws fatal_error, naming the speech file, when libsoxr refuses the rates.
    resampler(double from_hz, double to_hz, std::string speech_file_name);

    // A fresh start, as if just made: the second pass over a file gives the same samples.
    void restart();

    // Takes up to n samples of x (consumed says how many) and writes up to room samples to y;
    // returns how many it wrote. x == nullptr ends the input: the calls that follow give
    // the samples still held back, until one returns 0.
    std::size_t process(const double* x, std::size_t n, std::size_t& consumed, double* y,
                        std::size_t room);

    // The name of the engine libsoxr chose ("cr64", "cr64s", ...).
    const char* engine() const;

  private:
    struct deleter {
        void operator()(soxr* s) const;
    };
    void make();
    double from_hz_;
    double to_hz_;
    std::string name_;
    std::unique_ptr<soxr, deleter> soxr_;
};

} // namespace quelda
