// What a speech file must be before a reader takes it.
//
// It is read twice, once for its length and peak and once frame by frame, so it must be a
// regular file (a link to one will do). A directory, a pipe, a terminal, a socket or a
// device (/dev/zero, /dev/urandom, a disk) is refused before anything is read from it:
// opening a pipe would wait for a writer, and a device has no length or no end.
//
// A NIST SPHERE file whose samples are compressed (shorten, wavpack, shortpack) is refused
// with that reason: libsndfile reads only uncompressed SPHERE samples.
#pragma once

#include <string>
#include <string_view>

namespace quelda {

// "** Error to open %s **" when name is there and is not a regular file; a name that is not
// there is left to the reader, which cannot open it.
void check_speech_file_kind(const std::string& name);

// "** Error to open %s: ... **" when the SPHERE header of name says its samples are
// compressed.
void check_sphere_coding(const std::string& name);

// Whether name ends like a recording's (.wav, .flac, .ogg, .opus, .mp3, .aif, .aiff, .aifc,
// .au, .snd, .caf, .w64, .rf64, .sph, .nist, .voc, .xi, .wve, in any case), not like bare
// samples' (.raw, .pcm).
bool named_like_a_recording(std::string_view name);

} // namespace quelda
