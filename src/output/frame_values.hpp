// What the interval table and Praat's files read of a frame, at its centre time (the table's
// time_s): f0 of a voiced frame (its f0_hz), F1..F4 with B1..B4 of an analysed frame (the
// report's entries above 90 Hz, ascending: F1 is the first of them, F2 the second, ...),
// and amplitude_db. A value a frame does not have is NaN.
//
// A value at time t, as Praat's "Get value at time" reads a track of frames dx apart: between
// the centres t_l <= t < t_r of two frames that both have it, v_l + (t - t_l) / (t_r - t_l)
// (v_r - v_l); when only one has it, that one's while it is the nearer (strictly), else none;
// within half a frame before the first centre or after the last, that frame's value.
#pragma once

#include "output/frame_receiver.hpp"
#include "output/table_row.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

namespace quelda {

inline constexpr float formant_floor_hz = 90.0F;
inline constexpr int value_formants = 4;

// The values of one frame, in a fixed order: f0, F1..F4, B1..B4, amplitude_db.
struct frame_values {
    enum : int { f0 = 0, f1 = 1, b1 = 1 + value_formants, amplitude_db = 1 + 2 * value_formants };
    static constexpr int count = amplitude_db + 1;
    double time_s = 0;
    bool voiced = false;
    bool analysed = false;
    int formants = 0; // entries above the floor, at most value_formants
    std::array<double, count> v{};
};

// The values' names, in their order, as the Python module's Result.at names its columns.
inline constexpr std::array<const char*, frame_values::count> frame_value_names = {
    "f0_hz", "f1_hz", "f2_hz", "f3_hz", "f4_hz",
    "b1_hz", "b2_hz", "b3_hz", "b4_hz", "amplitude_db"};

// With from_tracks, of a frame that has its tracks: f0, voicing and F1..F4 with B1..B4 are
// the tracks' (F k the track's k-th, none where the track has none), the amplitude the frame's.
inline frame_values values_of(const frame_record& frame, const table_layout& layout,
                              bool from_tracks = false) {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    frame_values out;
    out.time_s = static_cast<double>(window_centre_microseconds(
                     frame.frame_number, layout.read_ahead, layout.L, layout.N, layout.fs)) /
                 1e6;
    out.v.fill(none);
    if (from_tracks && frame.tracks.has_tracks) {
        const frame_tracks& tracks = frame.tracks;
        out.analysed = frame.analysed;
        out.voiced = tracks.voiced && tracks.f0_hz > 0.0F;
        if (out.voiced) {
            out.v[frame_values::f0] = tracks.f0_hz;
        }
        for (int i = 0; i < value_formants; ++i) {
            const auto k = static_cast<std::size_t>(i);
            if (tracks.formant_hz[k] > 0.0F) {
                out.v[frame_values::f1 + i] = tracks.formant_hz[k];
                out.v[frame_values::b1 + i] = tracks.formant_bandwidth[k];
                out.formants = i + 1;
            }
        }
        out.v[frame_values::amplitude_db] = frame.result.amplitude_db;
        return out;
    }
    out.analysed = frame.analysed;
    out.voiced = frame.analysed && frame.voiced;
    if (out.voiced) {
        out.v[frame_values::f0] = frame.result.pitch;
    }
    if (frame.analysed) {
        for (int i = 0; i < layout.formant_entries && out.formants < value_formants; ++i) {
            const float f = frame.result.formant_frequency[i];
            if (f > formant_floor_hz) {
                out.v[frame_values::f1 + out.formants] = f;
                out.v[frame_values::b1 + out.formants] = frame.result.formant_bandwidth[i];
                ++out.formants;
            }
        }
    }
    out.v[frame_values::amplitude_db] = frame.result.amplitude_db;
    return out;
}

// Value k at time t from the frames on either side (left or right null past the ends).
inline double value_at(double t, const frame_values* left, const frame_values* right, int k,
                       double dx) {
    constexpr double none = std::numeric_limits<double>::quiet_NaN();
    if (left == nullptr && right == nullptr) {
        return none;
    }
    if (left == nullptr) {
        return t >= right->time_s - dx / 2 ? right->v[k] : none;
    }
    if (right == nullptr) {
        return t < left->time_s + dx / 2 ? left->v[k] : none;
    }
    const double fraction = (t - left->time_s) / (right->time_s - left->time_s);
    const double vl = left->v[k];
    const double vr = right->v[k];
    if (!std::isnan(vl) && !std::isnan(vr)) {
        return vl + fraction * (vr - vl);
    }
    if (!std::isnan(vl)) {
        return fraction < 0.5 ? vl : none;
    }
    return fraction > 0.5 ? vr : none;
}

// Every value at time t of a run's frames, in frame order, each dx after the one before.
inline std::array<double, frame_values::count> values_at(std::span<const frame_values> frames,
                                                         double t, double dx) {
    const auto right =
        std::upper_bound(frames.begin(), frames.end(), t,
                         [](double x, const frame_values& v) { return x < v.time_s; });
    const frame_values* const r = right == frames.end() ? nullptr : &*right;
    const frame_values* const l = right == frames.begin() ? nullptr : &*(right - 1);
    std::array<double, frame_values::count> v{};
    for (int k = 0; k < frame_values::count; ++k) {
        v[static_cast<std::size_t>(k)] = value_at(t, l, r, k, dx);
    }
    return v;
}

} // namespace quelda
