// Which reader a speech file needs, decided by quelda itself from the file's first bytes and
// its name, before any library sees it: a container's magic word means an audio file for
// libsndfile; everything else is bare 16-bit samples, as speech files always were.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace quelda {

enum class container {
    raw,  // bare signed 16-bit little-endian samples
    wav,  // "RIFF", "RIFX"
    rf64, // "RF64"
    bw64, // "BW64" (RF64 under another name; libsndfile 1.2 does not read it)
    w64,  // the Sony Wave64 GUID
    aiff, // "FORM" (AIFF, AIFC)
    flac, // "fLaC"
    ogg,  // "OggS" (Vorbis, Opus, FLAC)
    au,   // ".snd"
    caf,  // "caff"
    id3,  // "ID3": a tag before MPEG audio (or FLAC)
    mpeg, // a name ending in ".mp3": a bare MPEG stream has no magic word
    // Words of 7 bytes or more, which bare samples do not begin with by chance:
    nist, // "NIST_1A" (NIST SPHERE: TIMIT and other speech corpora)
    voc,  // "Creative Voice File"
    mat5, // "MATLAB 5.0 MAT-file"
    xi,   // "Extended Instrument:" (FastTracker 2)
    wve,  // "ALawSoundFile**" (Psion)
};

// The bytes looked at: the longest magic word, "Extended Instrument:".
inline constexpr std::size_t magic_length = 20;

// head: the file's first bytes (fewer when the file is shorter). force_raw: --raw. A name
// ending in ".raw" or ".pcm" is raw whatever it begins with.
container detect_container(std::span<const unsigned char> head, std::string_view name,
                           bool force_raw);

// Whether libsndfile's own reading of the file (its SF_INFO format) is the container the
// magic word named: libsndfile guesses again when it opens a file, and must not guess
// differently.
bool opened_as(container expected, int sf_format);

// "WAV", "FLAC", ... for messages.
const char* container_name(container c);

} // namespace quelda
