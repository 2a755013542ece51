/*
 * Decides from a file's first bytes and its name which container it holds, then checks that
 * decision against what libsndfile made of the file. The order of the tests is the rule: a request
 * for raw or a raw name wins, then the magic words, then the Wave64 GUID, then an ".mp3" name, and
 * what is left is raw. audio_source calls the check after its first open and refuses the file when
 * the two disagree. Nothing here keeps state or reads the file itself.
 */
#include "input/audio_format.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <sndfile.h>
#include <string>

namespace quelda {

namespace {

// A head shorter than the word does not match, so short and empty files fall through without a
// read past their end.
bool begins_with(std::span<const unsigned char> head, std::string_view word) {
    return head.size() >= word.size() &&
           std::equal(word.begin(), word.end(), head.begin(),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

// Only the name is lowered, so the ending must be given in lower case: "TALK.RAW" ends with
// ".raw", but nothing ends with ".RAW".
bool name_ends_with(std::string_view name, std::string_view ending) {
    if (name.size() < ending.size()) {
        return false;
    }
    const std::string_view tail = name.substr(name.size() - ending.size());
    return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
        // The cast matters: tolower is undefined for a negative char, which a non-ASCII byte of a
        // name may be.
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
}

// "riff" and the rest of the GUID that opens every Wave64 file.
constexpr std::array<unsigned char, 16> w64_guid = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                                                    0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

} // namespace

container detect_container(std::span<const unsigned char> head, std::string_view name,
                           bool force_raw) {
    if (force_raw || name_ends_with(name, ".raw") || name_ends_with(name, ".pcm")) {
        return container::raw;
    }
    struct magic {
        std::string_view word;
        container kind;
    };
    // The size must equal the number of rows. A spare row would hold an empty word, which begins
    // every head, and would return raw before the GUID and ".mp3" tests. No word here begins
    // another, so the rows may stand in any order.
    static constexpr std::array<magic, 15> words = {{
        {"RIFF", container::wav},
        {"RIFX", container::wav},
        {"RF64", container::rf64},
        {"BW64", container::bw64},
        {"FORM", container::aiff},
        {"fLaC", container::flac},
        {"OggS", container::ogg},
        {".snd", container::au},
        {"caff", container::caf},
        {"ID3", container::id3},
        {"NIST_1A", container::nist},
        {"Creative Voice File", container::voc},
        {"MATLAB 5.0 MAT-file", container::mat5},
        {"Extended Instrument:", container::xi},
        {"ALawSoundFile**", container::wve},
    }};
    for (const magic& m : words) {
        if (begins_with(head, m.word)) {
            return m.kind;
        }
    }
    if (head.size() >= w64_guid.size() &&
        std::equal(w64_guid.begin(), w64_guid.end(), head.begin())) {
        return container::w64;
    }
    // Asked last, so that contents outrank this name: "a.mp3" beginning with "RIFF" is wav, and
    // with "ID3" it is id3.
    if (name_ends_with(name, ".mp3")) {
        return container::mpeg;
    }
    return container::raw;
}

bool opened_as(container expected, int sf_format) {
    // Drops the sample coding and byte order: WAV with 16-bit PCM, 0x010002, becomes 0x010000.
    const int major = sf_format & SF_FORMAT_TYPEMASK;
    switch (expected) {
    case container::raw:
        return false;
    case container::wav:
        return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX;
    case container::rf64:
    case container::bw64:
        return major == SF_FORMAT_RF64;
    case container::w64:
        return major == SF_FORMAT_W64;
    case container::aiff:
        // "FORM" opens any IFF file, so 8SVX sound arrives under the same word.
        return major == SF_FORMAT_AIFF || major == SF_FORMAT_SVX;
    case container::flac:
        return major == SF_FORMAT_FLAC;
    case container::ogg:
        return major == SF_FORMAT_OGG;
    case container::au:
        return major == SF_FORMAT_AU;
    case container::caf:
        return major == SF_FORMAT_CAF;
    case container::id3:
        return major == SF_FORMAT_MPEG || major == SF_FORMAT_FLAC;
    case container::mpeg:
        return major == SF_FORMAT_MPEG;
    case container::nist:
        return major == SF_FORMAT_NIST;
    case container::voc:
        return major == SF_FORMAT_VOC;
    case container::mat5:
        return major == SF_FORMAT_MAT5;
    case container::xi:
        return major == SF_FORMAT_XI;
    case container::wve:
        return major == SF_FORMAT_WVE;
    }
    // Reached only by a value outside the enumerators; without a default, compilers can warn of a
    // container left out above.
    return false;
}

const char* container_name(container c) {
    switch (c) {
    case container::raw:
        return "raw";
    case container::wav:
        return "WAV";
    case container::rf64:
        return "RF64";
    case container::bw64:
        return "BW64";
    case container::w64:
        return "W64";
    case container::aiff:
        return "AIFF";
    case container::flac:
        return "FLAC";
    case container::ogg:
        return "Ogg";
    case container::au:
        return "AU";
    case container::caf:
        return "CAF";
    case container::id3:
        return "MP3 (ID3)";
    case container::mpeg:
        return "MP3";
    case container::nist:
        return "NIST SPHERE";
    case container::voc:
        return "VOC";
    case container::mat5:
        return "MAT5";
    case container::xi:
        return "XI";
    case container::wve:
        return "WVE";
    }
    return "audio";
}

} // namespace quelda
