// The speech data file: bare signed 16-bit little-endian samples; a trailing odd byte is no
// sample. Read twice: once word by word for the counts and the peak, once frame by frame.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace quelda {

struct speech_scan {
    std::int64_t sample_count = 0;
    std::int32_t peak_magnitude = 0; // the greater of hi and -lo; -32768 gives 32768
};

class speech_file {
  public:
    // "** Error to open %s **" when the file cannot be opened or is a directory.
    explicit speech_file(const std::string& name);

    // The counts and the peak, then the file opened again at its first sample
    // ("** Error to re-open %s **" when that fails).
    speech_scan pre_scan();

    // Reads up to L samples into frame, zero-filling from the first one not delivered.
    // Returns true when the read met the end of the data (fewer than L samples delivered,
    // or the file already closed); the file is then closed.
    bool read_frame(std::int16_t* frame, int L);

  private:
    struct closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::string name_;
    std::unique_ptr<std::FILE, closer> file_;
};

} // namespace quelda
