// A spectrogram of the samples as they come, column by column: column j covers the samples
// [j H, (j + 1) H) and is the power spectrum of the W samples centred on (j + 1/2) H (zero
// outside the data) under a Hann window w[i] = 1/2 - 1/2 cos(2 pi (i + 1/2) / W), zero-padded
// to the transform size n (a power of two):
//   X[k] = sum_i w[i] x[c - W/2 + i] e^(-2 pi i k i / n),  k = 0 .. n/2,
// shown in `rows` rows, row r the greatest |X[k]|^2 of its bins k in [r n/2 / rows,
// (r + 1) n/2 / rows), as a byte: 255 (dB - top + range) / range, clamped to 0..255, where
// top is the level of a full sine of the peak magnitude, 20 log10(peak sum(w) / 2).
// The transform is FFTW's, planned by estimate (never measured on the machine), so that a
// build gives the same plan every run; its codelets may round differently on other
// processors, which moves a pixel by one step at most where a value lies on a boundary.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quelda {

struct spectrogram_shape {
    int H = 0;    // the hop between columns, in samples
    int W = 0;    // the window length, in samples
    int n = 0;    // the transform size, a power of two at least W
    int rows = 0; // the rows of a column, at most n / 2
    double range_db = 70.0;
};

class spectrogram {
  public:
    spectrogram(const spectrogram_shape& shape, std::int32_t peak_magnitude);
    ~spectrogram();
    spectrogram(const spectrogram&) = delete;
    spectrogram& operator=(const spectrogram&) = delete;

    // Takes the next samples; every column that they complete is appended to columns, rows
    // bytes each, low frequencies first.
    void add(std::span<const std::int16_t> x, std::vector<std::uint8_t>& columns);
    // The data ended after `total` samples: appends the columns still open, so that there
    // are ceil(total / H) in all.
    void finish(std::int64_t total, std::vector<std::uint8_t>& columns);

  private:
    void column(std::vector<std::uint8_t>& columns);

    spectrogram_shape shape_;
    double top_db_ = 0.0;
    std::vector<double> window_;
    std::vector<double> history_; // the samples from history_start_ on
    std::int64_t history_start_ = 0;
    std::int64_t next_column_ = 0; // the column to make next
    double* in_ = nullptr;         // FFTW's buffers and plan
    void* out_ = nullptr;
    void* plan_ = nullptr;
};

} // namespace quelda
