// The line reader against the plain text-mode rules, on texts big enough to
// cross its buffer refills: nothing from a Ctrl-Z on, no CR anywhere, lines
// split at LF, a last line without LF still a line.  Line ends and stray CRs
// are put right at the refill boundaries, where a reader goes wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ini_util.h"
#include "textfile.h"

namespace {

struct lines_read {
    std::vector<std::string> lines;
    bool last_without_lf = false;
    bool operator==(const lines_read&) const = default;
};

lines_read reference(const std::string& text) {
    std::string t = text.substr(0, text.find('\x1a'));
    std::erase(t, '\r');
    lines_read r;
    std::size_t from = 0, lf;
    while ((lf = t.find('\n', from)) != std::string::npos) {
        r.lines.push_back(t.substr(from, lf - from));
        from = lf + 1;
    }
    if (from < t.size()) {
        r.lines.push_back(t.substr(from));
        r.last_without_lf = true;
    }
    return r;
}

enum class mode { lines, runs, runs_through_some };
int taken_through = 0;  // lines with a "[" that came inside a run

// Lines with a "[" that a run may take in, in the third mode.
bool some(const void*, std::string_view line) { return line.find("[U1") != std::string_view::npos; }

// Reads everything; in the run modes, takes runs wherever the reader offers
// them and checks that each is whole lines in their written form.
lines_read read_all(text_file& f, mode m) {
    lines_read r;
    std::string_view line;
    for (;;) {
        if (m != mode::lines && f.next_run(line, m == mode::runs ? nullptr : some, nullptr)) {
            EXPECT_FALSE(line.empty());
            EXPECT_TRUE(line.size() >= 2 && line.substr(line.size() - 2) == "\r\n");
            std::size_t from = 0, lf;
            while ((lf = line.find('\n', from)) != std::string_view::npos) {
                std::string_view one = line.substr(from, lf - from);
                EXPECT_TRUE(!one.empty() && one.back() == '\r');
                one.remove_suffix(1);
                EXPECT_EQ(one.find('\r'), std::string_view::npos);
                // Only a topic line ("[" first after blanks) ends a run.
                const std::size_t first = one.find_first_not_of(" \t");
                if (first != std::string_view::npos && one[first] == '[') {
                    EXPECT_TRUE(m == mode::runs_through_some && some(nullptr, one));
                    ++taken_through;
                }
                r.lines.emplace_back(one);
                from = lf + 1;
            }
            continue;
        }
        const text_file::got g = f.next(line);
        if (g == text_file::got::end) break;
        EXPECT_NE(g, text_file::got::failed);
        if (g == text_file::got::failed) break;
        r.lines.emplace_back(line);
        if (g == text_file::got::last_line) r.last_without_lf = true;
    }
    return r;
}

std::vector<std::string> texts() {
    constexpr std::size_t chunk = 64 * 1024;
    std::vector<std::string> out;
    // DOS lines with a special byte placed at each spot around the first
    // two refills.
    std::string base;
    for (int i = 0; base.size() < 3 * chunk; ++i)
        base += (i % 10 == 0 ? "[U" + std::to_string(i) + "]" : "Key" + std::to_string(i) + "=value") + "\r\n";
    for (const std::size_t edge : {chunk, 2 * chunk - 1}) {
        for (std::size_t d = 0; d < 4; ++d) {
            for (const char* put : {"\r\n", "\r", "\n", "\r\r\n", "\n\r"}) {
                std::string t = base;
                t.replace(edge - 2 + d, std::char_traits<char>::length(put), put);
                out.push_back(t);
            }
        }
    }
    // A "[" inside comments and values, and topic lines behind blanks.
    std::string brackets;
    for (int i = 0; brackets.size() < 2 * chunk; ++i)
        brackets += (i % 14 == 0  ? " \t[U1" + std::to_string(i) + "]"
                     : i % 7 == 0 ? "\t[V" + std::to_string(i) + "]"
                     : i % 3 == 0 ? "; see [U1] here"
                                  : "K=[v]") +
                    std::string("\r\n");
    out.push_back(brackets);
    std::string no_lf = base;
    no_lf.resize(chunk + 1);
    no_lf.back() = '\r';  // ends on a CR right after a refill
    out.push_back(no_lf);
    out.push_back(base.substr(0, chunk) + "\x1a" + base);
    out.push_back(base.substr(0, chunk - 1) + "\r\x1a\n");
    out.push_back(std::string(3 * chunk + 5, 'x'));  // one line, no LF at all
    out.push_back(std::string(chunk - 1, '=') + "\r\r");
    // Random bytes drawn mostly from the ones that matter.
    std::mt19937 rng(12345);
    const char alphabet[] = "ab=[]\r\n\r\n\n;\x1a";
    for (int k = 0; k < 12; ++k) {
        std::string t;
        const std::size_t size = chunk + rng() % (2 * chunk);
        const int pick = k % 3 == 0 ? sizeof alphabet - 1 : sizeof alphabet - 2;  // some without Ctrl-Z
        while (t.size() < size) {
            const char c = alphabet[rng() % pick];
            t.append(c == 'a' ? 1 + rng() % 40 : 1, c);
        }
        out.push_back(t);
    }
    return out;
}

TEST(TextFile, ReadsByTheTextModeRulesAcrossRefills) {
    ini_test::scratch_dir dir;
    int n = 0;
    for (const std::string& t : texts()) {
        SCOPED_TRACE("text " + std::to_string(n++));
        const lines_read want = reference(t);
        ini_test::spit("t.txt", t);
        for (const bool from_file : {false, true}) {
            for (const mode runs : {mode::lines, mode::runs, mode::runs_through_some}) {
                SCOPED_TRACE(std::string(from_file ? "file" : "memory") + ", mode " +
                             std::to_string(static_cast<int>(runs)));
                text_file f;
                if (from_file) {
                    ASSERT_TRUE(f.open("t.txt"));
                } else {
                    f.open_text(t);
                }
                const lines_read got = read_all(f, runs);
                ASSERT_EQ(got.lines.size(), want.lines.size());
                EXPECT_TRUE(got == want);
                // And again from the start.
                ASSERT_TRUE(f.rewind());
                EXPECT_TRUE(read_all(f, runs) == want);
            }
        }
    }
}

TEST(TextFile, RunsTakeInTheLinesTheCallerLets) {
    std::string t;
    for (int i = 0; i < 5000; ++i) t += "[U" + std::to_string(i) + "]\r\nKey=1\r\n";
    text_file f;
    f.open_text(t);
    taken_through = 0;
    EXPECT_TRUE(read_all(f, mode::runs_through_some) == reference(t));
    EXPECT_GT(taken_through, 1000);  // [U1], [U10].. [U1999]: most of them
}

TEST(TextFile, OpenFails) {
    ini_test::scratch_dir dir;
    text_file f;
    EXPECT_FALSE(f.open("missing"));
    EXPECT_EQ(f.error(), ENOENT);
    EXPECT_FALSE(f.is_open());
    std::string_view line;
    EXPECT_EQ(f.next(line), text_file::got::end);
}

#ifndef _WIN32
// FIFOs, /dev/zero, fork and renames over an open file are POSIX's; the
// Windows tests have their own cases for devices, folders and states.

using ini_test::kind_name;

// Only a regular file is opened, and nothing else may make the open wait or
// feed the reader without end: a FIFO with no writer would block an
// ordinary open for good, /dev/zero never ends.  Each open runs in a child
// that an alarm ends, so a wait fails the case instead of hanging the test.
TEST(TextFile, OpensOnlyRegularFilesAndNeverWaits) {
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
            text_file f;
            const bool opened = f.open("f.ini");
            std::string_view line;
            const text_file::got g = f.next(line);
            const bool read_ok = opened ? g == text_file::got::line && line == "[TSLA]" : g == text_file::got::end;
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
    text_file f;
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

// After a replace, the state it reports is the one the next reader of the
// file sees, through a link too; the state from before no longer matches.
TEST(FileState, CommittedStateIsTheFileNowInPlace) {
    namespace fs = std::filesystem;
    ini_test::scratch_dir dir;
    fs::create_directory("data");
    ini_test::spit("data/rules.ini", "[TSLA]\r\nCost=1\r\n");
    fs::create_symlink("data/rules.ini", "rules.ini");
    ini_test::expect_committed_state_is_the_file("rules.ini", "data/rules.ini");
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

TEST(FileError, OwnCodesHaveTheirTexts) {
    EXPECT_EQ(error_text(file_error::not_regular), "not a regular file");
    EXPECT_EQ(error_text(file_error::changed_on_disk), "changed on disk");
    // The program's own codes never pass for a system's number.
    for (const int code : {file_error::out_of_memory, file_error::bad_request, file_error::read_failed,
                           file_error::read_only}) {
        EXPECT_LT(code, 0);
        EXPECT_EQ(error_text(code), file_error::own_text(code));
    }
    EXPECT_EQ(error_text(file_error::read_only), "read-only");
#ifndef _WIN32
    EXPECT_EQ(error_text(ENOENT), "No such file or directory");
    EXPECT_TRUE(error_is_missing(ENOENT));
    EXPECT_FALSE(error_is_missing(EACCES));
#endif
    EXPECT_FALSE(error_is_missing(file_error::not_regular));
}

}  // namespace
