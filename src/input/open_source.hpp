// Chooses the reader of a speech file and opens it: a file that begins with an audio
// container's magic word (or whose name ends in ".mp3") is decoded with libsndfile; every
// other file is bare 16-bit samples, as are names ending in ".raw" or ".pcm" and any file
// under --raw.
#pragma once

#include "quelda/sample_source.hpp"

#include <cstdio>
#include <memory>
#include <string>

namespace quelda {

// How the command line asks for the samples to be read.
struct input_options {
    bool force_raw = false; // --raw: bare samples whatever the file begins with
    int channel = 0;        // --channel N, from 1; 0 takes the mean of all channels
    // Where the notes on the reading go (channels, resampling, a file that ended early);
    // none when null.
    std::FILE* notes = stderr;
};

// "** Error to open %s **" when the file cannot be opened or is not a regular file; an audio
// file libsndfile cannot open, or one without the channel asked for, gives that message with
// the reason.
std::unique_ptr<sample_source> open_source(const std::string& name, const input_options& options);

} // namespace quelda
