// The file layer's reader and the states it reports: whole files as bytes,
// only regular files, states of the open file, not of its name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ini_util.h"
#include "wholefile.h"

namespace {

// Whole files come back byte for byte, whatever they hold (line ends, CRs,
// Ctrl-Z, NULs), in one piece or across the comparing reader's pieces, and
// a file that differs anywhere, or is longer or shorter, is seen to differ.
TEST(FileReader, ReadsAndComparesEveryByte) {
    ini_test::scratch_dir dir;
    std::string big;
    for (int i = 0; big.size() < 600 * 1024; ++i) big += "Key" + std::to_string(i) + "=v\r\n";
    const std::string texts[] = {"", "[TSLA]\nCost=1", std::string("a\r\0b\x1a\nc", 8), big};
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.size());
        ini_test::spit("t.txt", t);
        file_reader f;
        ASSERT_TRUE(f.open("t.txt"));
        std::string got = "old";
        ASSERT_TRUE(f.read_all(got));
        EXPECT_TRUE(got == t);
        EXPECT_TRUE(f.holds(t));
        EXPECT_EQ(f.error(), 0);
        std::string other = t + "x";
        EXPECT_FALSE(f.holds(other));
        if (!t.empty()) {
            EXPECT_FALSE(f.holds(std::string_view(t).substr(0, t.size() - 1)));
            other = t;
            other[other.size() / 2 + other.size() / 3] ^= 1;
            EXPECT_FALSE(f.holds(other));
        }
        EXPECT_EQ(f.error(), 0);
        // Read again from the start.
        ASSERT_TRUE(f.read_all(got));
        EXPECT_TRUE(got == t);
    }
}

TEST(FileReader, OpenFails) {
    ini_test::scratch_dir dir;
    file_reader f;
    EXPECT_FALSE(f.open("missing"));
    EXPECT_EQ(f.error(), ENOENT);
    EXPECT_EQ(f.state().type, file_state::kind::missing);  // none open: what the error means
    std::string bytes;
    EXPECT_FALSE(f.read_all(bytes));
}

#ifndef _WIN32
// FIFOs, /dev/zero, fork and renames over an open file are POSIX's; the
// Windows tests have their own cases for devices, folders and states.

using ini_test::kind_name;

// Only a regular file is opened, and nothing else may make the open wait or
// feed the reader without end: a FIFO with no writer would block an
// ordinary open for good, /dev/zero never ends.  Each open runs in a child
// that an alarm ends, so a wait fails the case instead of hanging the test.
TEST(FileReader, OpensOnlyRegularFilesAndNeverWaits) {
    namespace fs = std::filesystem;
    ini_test::scratch_dir dir;
    ini_test::spit("real.ini", "[TSLA]\nCost=1\n");
    const struct {
        const char* what;
        std::function<void()> make;
        int error;
        file_state::kind kind;
    } cases[] = {
        {"a FIFO", [] { ASSERT_EQ(mkfifo("f.ini", 0644), 0); }, file_error::not_regular, file_state::kind::unreadable},
        {"a link to /dev/zero", [] { fs::create_symlink("/dev/zero", "f.ini"); }, file_error::not_regular,
         file_state::kind::unreadable},
        {"a directory", [] { fs::create_directory("f.ini"); }, EISDIR, file_state::kind::unreadable},
        {"nothing", [] {}, ENOENT, file_state::kind::missing},
        {"a link to a regular file", [] { fs::create_symlink("real.ini", "f.ini"); }, 0, file_state::kind::regular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all("f.ini");
        c.make();
        const ini_test::child_said said = ini_test::in_child_said([] {
            file_reader f;
            const bool opened = f.open("f.ini");
            std::string bytes;
            const bool read_ok = opened ? f.read_all(bytes) && bytes == "[TSLA]\nCost=1\n" : !f.read_all(bytes);
            const bool state_ok = !opened || f.state() == file_state_of("real.ini");
            return std::to_string(f.error()) + " " + kind_name(f.state().type) + " " + kind_name(file_state_of("f.ini").type) +
                   (read_ok ? " read" : " misread") + (state_ok ? "" : " wrong-state");
        });
        EXPECT_EQ(said.status, 0) << "the open did not return";
        const std::string kind = kind_name(c.kind);
        EXPECT_EQ(said.text, std::to_string(c.error) + " " + kind + " " + kind + " read");
    }
}

// The state of an open file comes from the file itself: another file put in
// its place, or its name removed, does not change it, while a fresh look at
// the name sees the difference.
TEST(FileState, OfTheOpenFileNotOfItsName) {
    ini_test::scratch_dir dir;
    ini_test::spit("rules.ini", "[TSLA]\r\nCost=1\r\n");
    file_reader f;
    ASSERT_TRUE(f.open("rules.ini"));
    const file_state first = f.state();
    EXPECT_EQ(first.type, file_state::kind::regular);
    EXPECT_EQ(first.size, 16u);
    EXPECT_TRUE(first == file_state_of("rules.ini"));

    ini_test::spit("other.ini", "[TSLA]\r\nCost=2\r\n");  // the same size
    ASSERT_EQ(std::rename("other.ini", "rules.ini"), 0);
    EXPECT_TRUE(f.state() == first);
    EXPECT_FALSE(file_state_of("rules.ini") == first);
    EXPECT_EQ(file_state_of("rules.ini").type, file_state::kind::regular);

    ASSERT_EQ(std::remove("rules.ini"), 0);
    EXPECT_TRUE(f.state() == first);
    EXPECT_EQ(file_state_of("rules.ini").type, file_state::kind::missing);

    // A file that grows is seen to change.
    ini_test::spit("rules.ini", "[TSLA]\r\n");
    const file_state small = file_state_of("rules.ini");
    std::FILE* out = std::fopen("rules.ini", "ab");
    ASSERT_NE(out, nullptr);
    std::fputs("Cost=3\r\n", out);
    std::fclose(out);
    EXPECT_FALSE(file_state_of("rules.ini") == small);
}

#endif  // !_WIN32

// Misuse of a replace is a caller's bug, stopped where it is made in a test
// build (asserts are on there): a commit with nothing begun, and a second
// replace while one is under way in the program.
TEST(ReplaceFileDeathTest, MisuseIsACallersBug) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are off in this build";
#else
    EXPECT_DEATH(
        {
            replace_file r;
            r.commit();
        },
        "");
    ini_test::scratch_dir dir;
    replace_file first;
    ASSERT_TRUE(first.begin("rules.ini", "tiniedit.tmp"));
    EXPECT_DEATH(
        {
            replace_file second;
            second.begin("other.ini", "other.tmp");
        },
        "temp_guarded");
    first.abandon();
    EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
#endif
}

// The program's own reasons, as a user reads them behind "Not saved:
// rules.ini: " on the bottom row: each in words of its own, on one line
// that fits the row, none read as a missing file, and none the text of a
// system's error, which the user would take for that error.
TEST(FileError, OwnReasonsReadApartOnOneRow) {
    const int own[] = {file_error::not_regular, file_error::changed_on_disk,  file_error::out_of_memory,
                       file_error::bad_request, file_error::read_failed,      file_error::read_only,
                       file_error::save_in_progress, file_error::no_locks, file_error::other_links,
                       file_error::in_use};
    std::set<std::string> texts;
    for (const int code : own) {
        const std::string t = error_text(code);
        SCOPED_TRACE(std::to_string(code) + ": " + t);
        EXPECT_TRUE(texts.insert(t).second) << "two reasons read alike";
        EXPECT_FALSE(t.empty());
        EXPECT_EQ(t.find_first_of("\r\n"), std::string::npos);
        EXPECT_LE(t.size() + std::string_view("Not saved: rules.ini: ").size(), 80u);
        EXPECT_FALSE(error_is_missing(code));
    }
    for (int system = 1; system < 200; ++system) EXPECT_EQ(texts.count(error_text(system)), 0u) << system;
#ifndef _WIN32
    EXPECT_EQ(error_text(ENOENT), "No such file or directory");
    EXPECT_TRUE(error_is_missing(ENOENT));
    EXPECT_FALSE(error_is_missing(EACCES));
#endif
}

}  // namespace
