// Page files, PNG or SVG: page g is written as DIR/page-001.EXT for g = 0, and so on, into a
// folder made when it is missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace quelda {

// The name of page g: page-001.png for g = 0.
std::string page_file_name(std::int64_t g, const char* extension);

// Makes the folder of the pages when it is missing; throws fatal_error when it cannot.
void make_page_folder(const std::filesystem::path& folder);

} // namespace quelda
