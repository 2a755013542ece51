// What a run with tracks is asked to follow: the f0 track's range, whatever the condition
// file's Min. and Max. Pitch say, and the formant ceiling (none: chosen from the data).
#pragma once

namespace quelda {

inline constexpr double track_pitch_lowest_hz = 40.0;
inline constexpr double track_pitch_highest_hz = 1000.0;
inline constexpr int track_ceiling_lowest_hz = 3000;
inline constexpr int track_ceiling_highest_hz = 8000;

struct track_settings {
    double f0_min_hz = 60.0;  // track_pitch_lowest_hz <= f0_min_hz < f0_max_hz
    double f0_max_hz = 600.0; // at most track_pitch_highest_hz
    // track_ceiling_lowest_hz .. track_ceiling_highest_hz, or 0: the ceiling that fits the
    // frames around each frame best, among the tracker's own.
    int formant_ceiling_hz = 0;
};

} // namespace quelda
