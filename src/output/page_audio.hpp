// The audio of a long page, compressed: Ogg Vorbis (libvorbis, the well-kept free codec that
// every browser's decodeAudioData reads), one stream of its own per stretch of the speech,
// so that the viewer decodes only the stretches it plays. The samples at the analysis rate,
// mono, at libvorbis' lowest quality (about 20 kbps at 10 kHz: an hour in 9 MB). A stream's
// serial number is its stretch's number, so that a page's bytes are the same for every run.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quelda {

class vorbis_stretch {
  public:
    // One stream, numbered serial, of samples at fs.
    vorbis_stretch(int fs, int serial);
    ~vorbis_stretch();
    vorbis_stretch(const vorbis_stretch&) = delete;
    vorbis_stretch& operator=(const vorbis_stretch&) = delete;

    // Encodes x, appending whatever Ogg pages are done to out.
    void add(std::span<const std::int16_t> x, std::vector<std::uint8_t>& out);
    // Ends the stream, appending its last pages to out.
    void finish(std::vector<std::uint8_t>& out);

  private:
    struct codec;
    void write_pages(std::vector<std::uint8_t>& out, bool flush);
    std::unique_ptr<codec> codec_;
};

} // namespace quelda
