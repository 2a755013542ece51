// Files written whole or not at all: the bytes go under a temporary name beside the file,
// hidden from a plain listing, which is synced and then renamed over it, so that the name
// holds at every moment either the old file or the new one, whole; a temporary that cannot
// be put into place is removed, and the old file is left as it was.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quelda {

// folder/.NAME.SUFFIX. When that is longer than a file name may be, folder/.quelda-HASH.SUFFIX
// (HASH the 16 hex digits of NAME's FNV-1a hash), so that a temporary name fits whenever its
// final name does.
std::filesystem::path temporary_name(const std::filesystem::path& folder, const std::string& name,
                                     const std::string& suffix);

// The temporary name of file: its folder's .NAME.part.
std::filesystem::path temporary_beside(const std::filesystem::path& file);

// Syncs a finished file's data before it gets its final name, so that even a power cut never
// leaves a final name on an empty file. Nothing when it cannot be opened.
void sync_file(const std::filesystem::path& file);

// Renames part over file. When it cannot, removes part (a folder only when it is empty: the
// caller knows what may be in it), leaves file as it was and returns false with errno saying
// why.
bool rename_into_place(const std::filesystem::path& part, const std::filesystem::path& file);

// The same, throwing fatal_error (status 1, on standard error)
// "PROGRAM: cannot rename PART to FILE: REASON" when it cannot.
void put_into_place(const std::filesystem::path& part, const std::filesystem::path& file,
                    std::string_view program);

} // namespace quelda
