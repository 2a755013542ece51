// FNV-1a, 64 bits: a hash of bytes that is the same on every machine, for names and
// fingerprints (not for security).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quelda {

inline std::uint64_t fnv1a_64(std::string_view bytes, std::uint64_t hash = 0xcbf29ce484222325ULL) {
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A hash as 16 hexadecimal digits.
inline std::string hash_digits(std::uint64_t hash) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The hash of bytes as 16 hexadecimal digits.
inline std::string hash_text(std::string_view bytes) {
    return hash_digits(fnv1a_64(bytes));
}

} // namespace quelda
