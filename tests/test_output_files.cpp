// Files written whole or not at all: a temporary beside the file, renamed over it; one that
// cannot be put into place is removed and leaves what was there as it was.
#include "output/output_files.hpp"
#include "quelda/error.hpp"
#include "quelda/fnv1a.hpp"
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quelda {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::temp_folder;

TEST(output_files, a_temporary_is_hidden_beside_its_file_and_fits_where_the_file_fits) {
    const fs::path folder = "/out";
    EXPECT_EQ(temporary_beside(folder / "a.txt"), folder / ".a.txt.part");
    EXPECT_EQ(temporary_name(folder, "a", ".pages.old"), folder / ".a.pages.old");
    const std::string longest(249, 'x'); // ".NAME.part" is 255 characters
    EXPECT_EQ(temporary_beside(folder / longest), folder / ("." + longest + ".part"));
    const std::string longer = longest + "y";
    EXPECT_EQ(temporary_beside(folder / longer),
              folder / (".quelda-" + hash_text(longer) + ".part"));
}

TEST(output_files, a_temporary_put_into_place_replaces_the_old_file) {
    temp_folder dir;
    const fs::path file = dir.write("r.txt", "old");
    const fs::path part = temporary_beside(file);
    dir.write(part.filename().string(), "new");
    put_into_place(part, file, "quelda-batch");
    EXPECT_EQ(read_file(file.string()), "new");
    EXPECT_FALSE(fs::exists(part));
}

TEST(output_files, a_temporary_that_cannot_be_put_into_place_is_removed_and_the_old_kept) {
    temp_folder dir;
    // A folder by the file's name, holding a file: no file is renamed over it.
    const fs::path file = dir.path() / "r.txt";
    fs::create_directory(file);
    dir.write("r.txt/kept", "old");
    const fs::path part = temporary_beside(file);
    dir.write(part.filename().string(), "new");
    try {
        put_into_place(part, file, "quelda-batch");
        FAIL() << "put into place";
    } catch (const fatal_error& error) {
        EXPECT_EQ(error.cause(), fatal_error::cause::write);
        EXPECT_EQ(error.status(), 1);
        EXPECT_EQ(error.where(), fatal_error::channel::standard_error);
        EXPECT_EQ(error.message(), "quelda-batch: cannot rename " + part.string() + " to " +
                                       file.string() + ": Is a directory\n");
    }
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(read_file((file / "kept").string()), "old");
}

} // namespace
} // namespace quelda
