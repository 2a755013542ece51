/*
 * Turns 16-bit samples, arriving in pieces of any length, into spectrogram columns of one byte per
 * row. add appends to history_ and emits the columns whose windows are filled; finish, called
 * after the last add, emits the rest with zeros for samples that never came. Both go through
 * column, which windows the history into in_, runs the plan and scales the bins against top_db_.
 * Positions are absolute sample indices, which history_start_ maps to places in history_.
 */
#include "output/sonogram.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <fftw3.h>
#include <mutex>
#include <numbers>

namespace quelda {

namespace {

// FFTW's planner keeps tables of its own: making and destroying plans is not safe from two
// threads at once (running them is), and quelda-batch writes several pages at a time.
std::mutex& planner_mutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

spectrogram::spectrogram(const spectrogram_shape& shape, std::int32_t peak_magnitude)
    : shape_(shape), window_(static_cast<std::size_t>(shape.W)) {
    double sum = 0.0;
    // The half-sample offset makes the window symmetric with no zero at its ends: W = 4 gives
    // about 0.146, 0.854, 0.854, 0.146, with sum 2.
    for (int i = 0; i < shape.W; ++i) {
        window_[static_cast<std::size_t>(i)] =
            0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / shape.W);
        sum += window_[static_cast<std::size_t>(i)];
    }
    // A peak of zero or less has no finite logarithm, so 1 is used instead.
    const double peak = peak_magnitude > 0 ? peak_magnitude : 1.0;
    top_db_ = 20.0 * std::log10(peak * sum / 2.0);
    in_ = fftw_alloc_real(static_cast<std::size_t>(shape.n));
    auto* out = fftw_alloc_complex(static_cast<std::size_t>(shape.n / 2 + 1));
    out_ = out;
    // By estimate: the same plan on every run of a build, whatever the machine is doing.
    const std::lock_guard lock(planner_mutex());
    // The plan is bound to these two buffers, so they must stay allocated until it is destroyed.
    plan_ = fftw_plan_dft_r2c_1d(shape.n, in_, out, FFTW_ESTIMATE);
}

spectrogram::~spectrogram() {
    const std::lock_guard lock(planner_mutex());
    fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    fftw_free(out_);
    fftw_free(in_);
}

void spectrogram::add(std::span<const std::int16_t> x, std::vector<std::uint8_t>& columns) {
    history_.insert(history_.end(), x.begin(), x.end());
    const std::int64_t have = history_start_ + static_cast<std::int64_t>(history_.size());
    for (;;) {
        // With H = 4 and W = 8 the first start is -2: the window covers -2 to 5, and the column
        // waits for 6 samples.
        const std::int64_t start =
            next_column_ * shape_.H + shape_.H / 2 - shape_.W / 2; // the window's first sample
        if (start + shape_.W > have) {
            break;
        }
        column(columns);
    }
}

void spectrogram::finish(std::int64_t total, std::vector<std::uint8_t>& columns) {
    const std::int64_t count = (total + shape_.H - 1) / shape_.H;
    while (next_column_ < count) {
        column(columns);
    }
}

void spectrogram::column(std::vector<std::uint8_t>& columns) {
    const std::int64_t start = next_column_ * shape_.H + shape_.H / 2 - shape_.W / 2;
    const std::int64_t have = history_start_ + static_cast<std::int64_t>(history_.size());
    for (int i = 0; i < shape_.n; ++i) {
        const std::int64_t at = start + i;
        in_[i] = i < shape_.W && at >= history_start_ && at < have
                     ? window_[static_cast<std::size_t>(i)] *
                           history_[static_cast<std::size_t>(at - history_start_)]
                     : 0.0;
    }
    fftw_execute(static_cast<fftw_plan>(plan_));
    const auto* X = static_cast<const fftw_complex*>(out_);
    const int bins = shape_.n / 2;
    for (int r = 0; r < shape_.rows; ++r) {
        double power = 0.0;
        // Integer division shares out the bins without gaps: 8 bins in 3 rows give 0-1, 2-4 and
        // 5-7. Rows beyond n / 2 would leave some row without a bin.
        for (int k = r * bins / shape_.rows; k < (r + 1) * bins / shape_.rows; ++k) {
            power = std::max(power, X[k][0] * X[k][0] + X[k][1] * X[k][1]);
        }
        // The small term gives silence -120 dB instead of minus infinity.
        const double db = 10.0 * std::log10(power + 1e-12);
        const double level = std::round(255.0 * (db - top_db_ + shape_.range_db) / shape_.range_db);
        columns.push_back(static_cast<std::uint8_t>(std::clamp(level, 0.0, 255.0)));
    }
    ++next_column_;
    // The samples before the next column's window are no longer needed.
    const std::int64_t keep_from = next_column_ * shape_.H + shape_.H / 2 - shape_.W / 2;
    // When H exceeds W the next window can start beyond the samples held, so the drop stops at the
    // end of the history and a later call removes the rest.
    if (keep_from > history_start_) {
        const auto drop = static_cast<std::size_t>(std::min<std::int64_t>(
            keep_from - history_start_, static_cast<std::int64_t>(history_.size())));
        history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(drop));
        history_start_ += static_cast<std::int64_t>(drop);
    }
}

} // namespace quelda
