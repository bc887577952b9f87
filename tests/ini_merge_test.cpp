// Save, case by case: each directory under fixtures/merge holds a template
// (def.ini), the rules file before the save (before.ini; none means the
// file is missing), optional edits, and the rules file expected after the
// save (after.ini), compared byte for byte.  A second save must give the
// same bytes again.
//
// An edits file has one command a line: "set<TAB>topic<TAB>key<TAB>value"
// (changekey by name) or "defaults" (what "Load Defult" does).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <new>
#include <system_error>
#include <vector>

#include "iniedit.h"
#include "ini_util.h"
#include "store_values.h"

namespace {

namespace fs = std::filesystem;
using ini_test::scratch_dir;
using ini_test::slurp;
using ini_test::spit;

const fs::path cases_dir = fs::path(FIXTURES_DIR) / "merge";

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cases_dir))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Shows a byte string with its control characters visible.
std::string visible(const std::string& s) {
    std::string out;
    for (const unsigned char c : s) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n\n";
        else if (c < 32 || c > 126) out += "\\x" + std::to_string(c);
        else out += static_cast<char>(c);
    }
    return out;
}

void apply_edits(ini& store, const fs::path& file) {
    std::istringstream in(slurp(file));
    std::string line;
    while (std::getline(in, line)) {
        if (line == "defaults") {
            store.assign("def.ini");
            ASSERT_TRUE(store.readkey());
            store.assign("rules.ini");
            continue;
        }
        std::vector<std::string> f;
        std::size_t from = 0, tab;
        while ((tab = line.find('\t', from)) != std::string::npos) {
            f.push_back(line.substr(from, tab - from));
            from = tab + 1;
        }
        f.push_back(line.substr(from));
        ASSERT_EQ(f.size(), 4u) << "bad edit line: " << line;
        ASSERT_EQ(f[0], "set");
        store.changekey(f[1].c_str(), f[2].c_str(), f[3].c_str());
    }
}

class MergeCase : public testing::TestWithParam<std::string> {};

// Each case twice: with the values read from rules.ini, where the store
// knows the file it saves into, and read from a copy, where it knows nothing
// of rules.ini and takes the file as it finds it at the Save.
TEST_P(MergeCase, SaveGivesTheExpectedBytes) {
    const fs::path src = cases_dir / GetParam();
    const bool have_rules = fs::exists(src / "before.ini");
    const std::string expected = slurp(src / "after.ini");
    for (const char* values_from : {"rules.ini", "copy.ini"}) {
        SCOPED_TRACE(values_from);
        scratch_dir dir;
        fs::copy_file(src / "def.ini", "def.ini");
        if (have_rules) {
            fs::copy_file(src / "before.ini", "rules.ini");
            fs::copy_file(src / "before.ini", "copy.ini");
        }

        ini store("def.ini");
        ASSERT_TRUE(store.read_file());
        store.assign(values_from);
        EXPECT_EQ(store.readkey(), have_rules);
        store.assign("rules.ini");
        if (fs::exists(src / "edits")) apply_edits(store, src / "edits");

        for (const char* round : {"first save", "second save"}) {
            SCOPED_TRACE(round);
            ASSERT_TRUE(store.write_file(app)) << error_text(store.error());
            EXPECT_EQ(store.error(), 0);
            const std::string got = slurp("rules.ini");
            EXPECT_EQ(visible(got), visible(expected));
            EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MergeCase, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

// Mode over writes the whole store whatever the file held, and an unknown
// mode writes nothing.
TEST(WriteFile, OverAndUnknownMode) {
    scratch_dir dir;
    ini store("rules.ini");
    store.read_text("[TSLA]\nCost=1500\n[IRON]\n");
    spit("rules.ini", "[OLD]\nCost=1\n");
    ASSERT_TRUE(store.write_file(over));
    EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=1500\r\n[IRON]\r\n");

    EXPECT_FALSE(store.write_file(static_cast<operat>(2)));
    EXPECT_EQ(store.error(), file_error::bad_request);
    EXPECT_STREQ(store.error_file(), "rules.ini");
    EXPECT_EQ(error_text(store.error()), "invalid request");
    EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=1500\r\n[IRON]\r\n");
    EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
}

// Memory running out mid-save is the program's own error, with its own text
// on every platform, and still names the file the save was for.
TEST(WriteFile, OutOfMemoryNamesTheFile) {
    scratch_dir dir;
    ini store("rules.ini");
    store.read_text("[TSLA]\nCost=1500\n");
    spit("rules.ini", "[TSLA]\nCost=1\n");
    ASSERT_TRUE(store.readkey());
    store.changekey("TSLA", "Cost", "900");
    // The buffers are taken before the first write: the fault stands for
    // the system refusing one of them.
    const bool saved = ini_test::with_fault([](replace_step s) -> int {
        if (s == replace_step::write) throw std::bad_alloc();
        return 0;
    }, [&] { return store.write_file(app); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(store.error(), file_error::out_of_memory);
    EXPECT_EQ(error_text(store.error()), "out of memory");
    EXPECT_STREQ(store.error_file(), "rules.ini");
    EXPECT_EQ(slurp("rules.ini"), "[TSLA]\nCost=1\n");
    EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
}

// A rules.ini that appears while a Save makes the missing one is another
// program's: it is not overwritten; the store takes it in, keeping the
// user's value, and the next Save merges that value into it.
TEST(WriteFile, ARulesFileThatAppearsDuringTheSaveIsTakenIn) {
    scratch_dir dir;
    ini store("rules.ini");
    store.read_text("[TSLA]\nCost=1500\nPower=0\n");
    EXPECT_FALSE(store.readkey());  // missing: Save is to create it
    store.changekey("TSLA", "Cost", "900");
    const bool saved = ini_test::with_fault([](replace_step s) {
        if (s == replace_step::write) spit("rules.ini", "[TSLA]\r\nCost=5\r\nPower=1\r\n");
        return 0;
    }, [&] { return store.write_file(app); });
    EXPECT_FALSE(saved);
    EXPECT_EQ(store.error(), file_error::changed_on_disk);
    EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=5\r\nPower=1\r\n");
    EXPECT_EQ(store.getkey("TSLA", "Power"), "1");
    ASSERT_TRUE(store.write_file(app)) << error_text(store.error());
    EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=900\r\nPower=1\r\n");
    EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
}

// A stored value with a "[" leaves its key line a key line: saved, it reads
// back as itself, and the next save gives the same bytes.  A key whose name
// starts with blanks and a "[" would make a topic line: it is not added.
TEST(WriteFile, ValuesWithABracketStayKeyLines) {
    scratch_dir dir;
    spit("def.ini", "[TSLA]\nCost=1\nSight=5\n");
    spit("rules.ini", "[TSLA]\r\nCost=1000\r\nArmor=x\r\n");
    ini store("def.ini");
    ASSERT_TRUE(store.read_file());
    store.addkey("TSLA", " [U", "1");
    store.assign("rules.ini");
    ASSERT_TRUE(store.readkey());
    store.changekey("TSLA", "Cost", "9[U");
    store.changekey("TSLA", "Sight", "7");
    store.changekey("TSLA", " [U", "2");
    for (const char* round : {"first save", "second save"}) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(store.write_file(app)) << error_text(store.error());
        EXPECT_EQ(visible(slurp("rules.ini")), visible("[TSLA]\r\nCost=9[U\r\nArmor=x\r\nSight=7\r\n"));
    }
    ini again("def.ini");
    ASSERT_TRUE(again.read_file());
    again.assign("rules.ini");
    ASSERT_TRUE(again.readkey());
    EXPECT_EQ(again.getkey("TSLA", "Cost"), "9[U");
    EXPECT_EQ(again.getkey("TSLA", "Sight"), "7");
}

}  // namespace

namespace {

// The merge in memory, case by case: the file's bytes and the edits in, the
// new text out, byte for byte.  Every byte that is not a replaced value or
// an added line is the file's, and merging the result again changes
// nothing.
TEST(Merged, ChangesOnlyTheValuesAndAddsOnlyTheLinesItMust) {
    const char* const templ = "[A]\nx=0\ny=0\n[B]\nz=0\n[C]\nw=0\n";
    const struct {
        const char* what;
        std::string file;
        std::vector<std::vector<const char*>> edits;  // topic, key, value
        std::string want;
    } cases[] = {
        {"nothing edited: the file itself", "\xEF\xBB\xBF[A]\r\nx=1\ny=2\r\n; a\rb\n[B]\r\r\nz=3", {},
         "\xEF\xBB\xBF[A]\r\nx=1\ny=2\r\n; a\rb\n[B]\r\r\nz=3"},
        {"LF ends", "[A]\nx=1\ny=2\n", {{"A", "x", "50"}}, "[A]\nx=50\ny=2\n"},
        {"CR LF ends", "[A]\r\nx=1\r\ny=2\r\n", {{"A", "y", "7"}}, "[A]\r\nx=1\r\ny=7\r\n"},
        {"mixed ends, each kept", "[A]\r\nx=1\ny=2\r\n", {{"A", "x", "5"}, {"A", "y", "6"}}, "[A]\r\nx=5\ny=6\r\n"},
        {"no end on the last line", "[A]\nx=1", {{"A", "x", "22"}}, "[A]\nx=22"},
        {"a CR inside a line, and inside a replaced value", "[A]\n; a\rb\nx=1\r0\r\n", {{"A", "x", "5"}},
         "[A]\n; a\rb\nx=5\r\n"},
        {"a CR inside a value that reads as the store's", "[A]\nx=1\r0\n", {{"A", "x", "10"}}, "[A]\nx=1\r0\n"},
        {"a NUL inside a value that reads as the store's", std::string("[A]\nx=1\0b\n", 10), {},
         std::string("[A]\nx=1\0b\n", 10)},
        {"a NUL inside a replaced value", std::string("[A]\nx=1\0b\n", 10), {{"A", "x", "5"}}, "[A]\nx=5\n"},
        {"a byte-order mark", "\xEF\xBB\xBF[A]\r\nx=1\r\n", {{"A", "x", "2"}}, "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
        {"text behind a Ctrl-Z kept, unread", "[A]\nx=1\n\x1a[A]\nx=1\n[C]\n", {{"A", "x", "2"}},
         "[A]\nx=2\n\x1a[A]\nx=1\n[C]\n"},
        {"duplicate keys and sections", "[A]\nx=1\nx=1\n[B]\nx=1\n[A]\r\nx=3\r\n", {{"A", "x", "2"}},
         "[A]\nx=2\nx=2\n[B]\nx=1\n[A]\r\nx=2\r\n"},
        {"an added key into an LF file", "[A]\nx=1\n; end of A\n[B]\nz=1\n", {{"A", "y", "9"}},
         "[A]\nx=1\ny=9\n; end of A\n[B]\nz=1\n"},
        {"an added key after the topic line of the last section", "[A]\r\nx=1\r\n[A]\r\n[B]\r\n",
         {{"A", "y", "9"}}, "[A]\r\nx=1\r\n[A]\r\ny=9\r\n[B]\r\n"},
        {"an added section into a CR LF file", "[A]\r\nx=1\r\n", {{"C", "w", "4"}, {"B", "z", "0"}},
         "[A]\r\nx=1\r\n[B]\r\nz=0\r\n[C]\r\nw=4\r\n"},
        {"additions after a last line without an end", "[A]\nx=1", {{"A", "y", "9"}, {"C", "w", "4"}},
         "[A]\nx=1\ny=9\n[C]\nw=4\n"},
        {"additions before a Ctrl-Z, the end of the data", "[A]\r\nx=1\x1a[C]\r\n", {{"C", "w", "4"}},
         "[A]\r\nx=1\r\n[C]\r\nw=4\r\n\x1a[C]\r\n"},
        {"a first line without an end: CR LF", "[A]", {{"A", "y", "9"}}, "[A]\r\ny=9\r\n"},
        {"an empty file", "", {{"B", "z", "1"}}, "[B]\r\nz=1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ini store("def.ini");
        store.read_text(templ);
        store.readkey_text(c.file);
        for (const auto& e : c.edits) store.changekey(e[0], e[1], e[2]);
        const store_values values(store);
        const std::string got = ini_text::merged(c.file, values.merge());
        EXPECT_EQ(visible(got), visible(c.want));
        EXPECT_EQ(visible(ini_text::merged(got, values.merge())), visible(got));
    }
}

}  // namespace
