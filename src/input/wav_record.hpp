// A recording of the samples a run reads: a 16-bit PCM WAV file at the analysis rate,
// written through libsndfile. The header is brought up to date after every write, so the
// file is a valid WAV file of every sample written so far, however the run ends.
#pragma once

#include <cstdint>
#include <string>

struct sf_private_tag;

namespace quelda {

class wav_record {
  public:
    // fatal_error (status 1) when the file cannot be created.
    wav_record(const std::string& name, int rate_hz);
    ~wav_record();
    wav_record(const wav_record&) = delete;
    wav_record& operator=(const wav_record&) = delete;

    // fatal_error (status 1) when not every sample is written.
    void write(const std::int16_t* samples, std::int64_t count);

  private:
    std::string name_;
    sf_private_tag* file_ = nullptr;
};

} // namespace quelda
