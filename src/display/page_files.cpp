/*
 * Builds the numbered names of page files and makes the folder that holds them.
 */
#include "display/page_files.hpp"

#include "quelda/error.hpp"

#include <cstdio>
#include <system_error>

namespace quelda {

std::string page_file_name(std::int64_t g, const char* extension) {
    char name[48];
    // At least three digits, so that names sort in page order up to page 999: g = 11 gives
    // page-012 and g = 999 gives page-1000.
    std::snprintf(name, sizeof name, "page-%03lld.%s", static_cast<long long>(g + 1), extension);
    return name;
}

void make_page_folder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // The second test covers a path that is there but is no folder, for which error may be unset.
    if (error || !std::filesystem::is_directory(folder)) {
        const std::string reason = error ? error.message() : "not a folder";
        throw fatal_error(fatal_error::cause::create,
                          "quelda: cannot make the page folder " + folder.string() + ": " + reason +
                              "\n",
                          1, fatal_error::channel::standard_error);
    }
}

} // namespace quelda
