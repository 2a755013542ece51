// Outputs that would overwrite a file of the run, through the real programs: each refusal
// comes before any file is made, finds the file by where a write would land (through
// symbolic links, dangling ones too, and hard links) and names the file it would have
// overwritten; and a JSON table that exists is a whole document however early the run ends.
#include "run_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quelda {
namespace {

using testing::read_file;
using testing::run_program;
using testing::temp_folder;

// The bundled sample's samples and conditions as in.raw and c.cfg, then the case's own files.
void prepare(const temp_folder& dir, const std::string& commands) {
    // copy_file throws when the target already exists, so prepare can be called once per
    // temp_folder, while the folder is still fresh.
    std::filesystem::copy_file(QUELDA_SOURCE_DIR "/samples/vowels.raw", dir.file("in.raw"));
    std::filesystem::copy_file(QUELDA_SOURCE_DIR "/samples/quelda.cfg", dir.file("c.cfg"));
    // The commands follow the cd after &&, so bare names such as in.raw mean the copies in the
    // folder. The shell needs a command there, which is why a case with nothing to set up passes
    // "true".
    const std::string command = "cd '" + dir.path().string() + "' && " + commands;
    // A failed ASSERT returns from this helper alone: the calling test carries on in a
    // half-prepared folder, with the failure already recorded.
    ASSERT_EQ(std::system(command.c_str()), 0) << commands;
}

// Every case sets up a fresh folder, notes the files to be kept, runs the program and compares
// status, both streams and the folder. A report refused as an input file also puts its open error
// on standard output; a refused table or page folder leaves that stream empty.
TEST(outputs, a_refused_output_overwrites_nothing_and_names_the_file) {
    const struct {
        const char* name;
        const char* setup;
        const char* arguments;
        const char* out;
        const char* err;
        // A hard link shares its bytes with the file it was made from, so listing hard.csv watches
        // over in.raw as well.
        std::vector<std::string> kept;   // as they were before the run
        // For the dangling links this is the link's target, not the link: a file made through
        // link.csv would appear as r.txt.
        std::vector<std::string> absent; // still not there
    } cases[] = {
        {"a table that is the speech file by a hard link leaves the report as it was",
         "echo precious >rep.txt && ln in.raw hard.csv",
         "--no-display --table hard.csv in.raw c.cfg rep.txt",
         "",
         "quelda: the table file hard.csv is the speech file in.raw; it is not overwritten\n",
         {"rep.txt", "hard.csv"},
         {}},
        {"a report that is the speech file by a hard link",
         "ln in.raw hard.txt",
         "--no-display in.raw c.cfg hard.txt",
         "** Error to open hard.txt **",
         "quelda: the report hard.txt is the speech file in.raw; it is not overwritten\n",
         {"in.raw"},
         {}},
        {"a report named as the speech file",
         "true",
         "--no-display in.raw c.cfg in.raw",
         "** Error to open in.raw **",
         "quelda: the report in.raw is the speech file in.raw; it is not overwritten\n",
         {"in.raw"},
         {}},
        {"a report that is the condition file through a link",
         "ln -s c.cfg link.txt",
         "--no-display in.raw c.cfg link.txt",
         "** Error to open link.txt **",
         "quelda: the report link.txt is the condition file c.cfg; it is not overwritten\n",
         {"c.cfg"},
         {}},
        {"a table through a dangling link to the report",
         "ln -s r.txt link.csv",
         "--no-display --table link.csv in.raw c.cfg r.txt",
         "",
         "quelda: the table file link.csv is the report file r.txt; it is not overwritten\n",
         {},
         {"r.txt"}},
        {"a report through a dangling link to the table",
         "ln -s t.csv link.txt",
         "--no-display --table t.csv in.raw c.cfg link.txt",
         "",
         "quelda: the table file t.csv is the report file link.txt; it is not overwritten\n",
         {},
         {"t.csv"}},
        {"a page folder that is the speech file, before the report is made",
         "echo precious >rep.txt",
         "--svg in.raw in.raw c.cfg rep.txt",
         "",
         "quelda: the page folder in.raw would overwrite the speech file in.raw; no page is "
         "written\n",
         {"rep.txt", "in.raw"},
         {}},
        {"a page folder whose first page would be the condition file",
         "mkdir pg && cp c.cfg pg/page-001.svg",
         "--svg pg in.raw pg/page-001.svg r.txt",
         "",
         "quelda: the page folder pg would overwrite the condition file pg/page-001.svg; no "
         "page is written\n",
         {"pg/page-001.svg"},
         {"r.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        prepare(dir, c.setup);
        std::map<std::string, std::string> before;
        for (const std::string& name : c.kept) {
            // Read after the setup, which makes some of these files, and before the run, which
            // must not change them.
            before[name] = read_file(dir.file(name));
        }
        const testing::outcome r = run_program(dir, c.arguments);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        for (const std::string& name : c.kept) {
            EXPECT_EQ(read_file(dir.file(name)), before[name]) << name << " changed";
        }
        for (const std::string& name : c.absent) {
            // The page folder case lists r.txt here because the refusal has to come before the
            // report is opened, not just before the first page.
            EXPECT_FALSE(std::filesystem::exists(dir.file(name))) << name << " was made";
        }
    }
}

// The "error" member of a JSON document as Debian's Python reads it, with the frames it holds;
// the parser's complaint when it is not JSON.
std::string error_member(const std::string& file) {
    // The line breaks inside the literals reach Python as the ends of its statements, as the
    // script sits in single quotes; the file name is quoted the same way and so must hold no
    // single quote. The 2>&1 sends Python's complaint down the same pipe, where it becomes the
    // returned text.
    const std::string command = "/usr/bin/python3 -c 'import json, sys\n"
                                "d = json.load(open(sys.argv[1]))\n"
                                "print(len(d[\"frames\"]), d[\"error\"])' '" +
                                file + "' 2>&1";
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    char buffer[512];
    // fgets hands over at most 511 characters at a time, so a longer line arrives in pieces and is
    // joined here.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        text += buffer;
    }
    // The exit status is not needed: when Python fails, its complaint is in the text and cannot
    // equal the expected line.
    pclose(pipe);
    return text;
}

// The runs stop on their conditions, before a frame is analysed, and the table must still parse as
// JSON, with an empty frame list and the message in its error member.
TEST(outputs, a_json_table_ended_before_its_first_frame_is_a_document_with_its_error) {
    // GTEST_SKIP returns from the test, so nothing below runs without the interpreter.
    if (!std::filesystem::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "no /usr/bin/python3 to read the documents";
    }
    // quelda-batch is looked for in the folder that holds the quelda program; the two must be
    // built side by side.
    const std::string batch =
        (std::filesystem::path(QUELDA_BINARY).parent_path() / "quelda-batch").string();
    const struct {
        const char* name;
        std::string command; // run in the folder
        // The same condition error ends quelda with 1 and quelda-batch with 2.
        int status;
        const char* table;
        const char* error;
    } cases[] = {
        {"a condition error",
         std::string(QUELDA_BINARY) +
             " --no-display --table t.json in.raw bad.cfg r.txt >/dev/null",
         1, "t.json", "** Illegal file data #1 **"},
        {"a condition file that is not there",
         std::string(QUELDA_BINARY) + " --no-display --table t.json in.raw none.cfg >/dev/null", 1,
         "t.json", "** Error to open configuration file:none.cfg **"},
        {"quelda-batch's condition error, under the table's final name",
         batch + " --out o --conditions bad.cfg --table json in.raw >/dev/null 2>&1", 2,
         "o/in.json", "** Illegal file data #1 **"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder dir;
        // The doubled backslash leaves \n for the shell's printf to turn into a line end. The file
        // none.cfg is not made, which is what the second case needs.
        prepare(dir, "printf 'fs=100\\n' >bad.cfg");
        const std::string command = "cd '" + dir.path().string() + "' && " + c.command;
        const int status = std::system(command.c_str());
        // std::system returns a wait status, not an exit code. WEXITSTATUS means something only
        // after a normal exit, so a run ended by a signal counts as -1, which no case expects.
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.status);
        // Python prints the frame count, a space, the message and a line end, so the first case
        // must read "0 ** Illegal file data #1 **" and a line end.
        EXPECT_EQ(error_member(dir.file(c.table)), std::string("0 ") + c.error + "\n");
    }
}

} // namespace
} // namespace quelda
