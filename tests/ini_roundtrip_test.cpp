// Save with no edit: every file comes back byte for byte as it was, whatever
// its line ends, through an empty store and through a store read from the
// file itself.  The files are this project's own: the shipped template, the
// merge fixtures, and generated ones of the shapes INI files take in the
// wild, each copied into a scratch directory first.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "iniedit.h"
#include "ini_util.h"

namespace {

namespace fs = std::filesystem;
using ini_test::scratch_dir;
using ini_test::slurp;
using ini_test::spit;

struct sample {
    std::string name;
    std::string text;
};

// Many topics and keys, more than the store holds, with CR LF line ends.
std::string many_topics() {
    std::string t = "; generated\r\n";
    for (int u = 0; u < 120; ++u) {
        t += "[Unit" + std::to_string(u) + "]\r\n";
        for (int k = 0; k < 30; ++k) t += "Key" + std::to_string(k) + "=" + std::to_string(u * k) + "\r\n";
    }
    return t;
}

// Files of the shapes other programs write: desktop entries, config files
// with comments and blank lines, Windows INI files, and the odd corners.
std::vector<sample> generated() {
    return {
        {"desktop entry", "[Desktop Entry]\nName=Game\nName[fr]=Jeu\nExec=game %u\nType=Application\n"
                          "\n[Desktop Action New]\nName=New\nExec=game --new\n"},
        {"config with comments", "# a comment\n; another\n\n[main]\n  indented = yes\nkey=value ; not a comment\n"
                                 "\t[tabbed]\nx=1\n"},
        {"windows ini", "[boot loader]\r\ntimeout=30\r\ndefault=multi(0)disk(0)rdisk(0)partition(1)\\WINDOWS\r\n"
                        "[operating systems]\r\nmulti(0)disk(0)rdisk(0)partition(1)\\WINDOWS=\"Windows\" /fastdetect\r\n"},
        {"mixed line ends", "[A]\r\nx=1\ny=2\r\r\n[B]\rz=3\n\r\nw=4"},
        {"no final line end", "[TSLA]\nCost=1200"},
        {"byte-order mark", "\xEF\xBB\xBF[TSLA]\r\nCost=1\r\n"},
        {"Ctrl-Z and after", "[TSLA]\r\nCost=1\r\n\x1a[E1]\r\nCost=2\r\n"},
        {"brackets inside lines", "[A]\nname=[not a topic]\n; [nor this]\nx [y] = z\n[B] trailing=1\n[C\nk=v\n"},
        {"keys before any topic", "loose=1\n=empty name\n[A]\n=\nk==v\n"},
        {"empty topic names", "[]\nk=1\n[ ]\nk=2\n"},
        {"names and values past the store's room",
         "[" + std::string(40, 'T') + "]\n" + std::string(40, 'K') + "=" + std::string(60, 'v') + "\n"
         "[A]\nk=" + std::string(300, 'x') + "\n"},
        {"NUL bytes outside values", std::string("[A]\n; a\0b\n[B\0]\nk=1\n", 19)},
        {"many topics", many_topics()},
        {"empty", ""},
        {"only line ends", "\r\n\r\n\n"},
    };
}

// The shipped template and every INI file of the merge fixtures.
std::vector<sample> project_files() {
    std::vector<sample> found;
    const fs::path fixtures = FIXTURES_DIR;
    found.push_back({"def.ini", slurp(fixtures / ".." / ".." / "def.ini")});
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(fixtures))
        if (e.is_regular_file() && e.path().extension() == ".ini")
            found.push_back({fs::relative(e.path(), fixtures).generic_string(), slurp(e.path())});
    return found;
}

// Whether some key is named twice for one topic name.  The merge then
// writes the last value into every line of that key, so such files may
// change.  Lines are read as the store reads them: a topic line's first
// character after spaces and tabs is "[" (after a byte-order mark on the
// first line), its name runs to the first "]" behind it; any other line
// with a "=" under a topic is a key line.
bool repeats_a_key(std::string text) {
    text = text.substr(0, text.find('\x1a'));
    std::erase(text, '\r');
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    std::set<std::pair<std::string, std::string>> seen;
    std::string topic;
    bool in_topic = false;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        const std::string_view line = std::string_view(text).substr(from, nl - from);
        from = nl + 1;
        const std::size_t open = line.find_first_not_of(" \t");
        if (open != std::string_view::npos && line[open] == '[') {
            const std::size_t close = line.find(']', open + 1);
            topic = std::string(close == std::string_view::npos ? line.substr(open + 1)
                                                                : line.substr(open + 1, close - open - 1));
            in_topic = true;
        } else if (const std::size_t eq = line.find('='); eq != std::string_view::npos && in_topic) {
            if (!seen.insert({topic, std::string(line.substr(0, eq))}).second) return true;
        }
    }
    return false;
}

TEST(RoundTrip, FilesComeBackUnchanged) {
    std::vector<sample> files = project_files();
    ASSERT_GT(files.size(), 10u) << "the merge fixtures are missing";
    for (sample& s : generated()) files.push_back(std::move(s));
    int with_store = 0;
    for (const sample& f : files) {
        SCOPED_TRACE(f.name);
        scratch_dir dir;

        // With nothing in the store, every line is copied.
        spit("rules.ini", f.text);
        ini empty("rules.ini");
        ASSERT_TRUE(empty.write_file(app));
        EXPECT_EQ(slurp("rules.ini"), f.text);

        // The file as its own template: every key it holds is in the store,
        // with the value it was read from.
        if (repeats_a_key(f.text)) continue;
        spit("def.ini", f.text);
        ini store("def.ini");
        ASSERT_TRUE(store.read_file());
        store.assign("rules.ini");
        ASSERT_TRUE(store.readkey());
        ASSERT_TRUE(store.write_file(app));
        EXPECT_EQ(slurp("rules.ini"), f.text);
        ++with_store;
    }
    std::printf("%zu files, %d of them also through a store read from themselves\n", files.size(), with_store);
    EXPECT_GT(with_store, 10);
}

// The check above splits topics only where the store does: a "[" further
// on in a line starts none, and an indented one does.
TEST(RoundTrip, RepeatsAreFoundPerTopicAsTheStoreReadsThem) {
    const struct {
        const char* text;
        bool repeats;
    } cases[] = {
        {"[A]\nk=1\n[B]\nk=2\n", false},
        {"[A]\nk=1\nx=[B]\nk=2\n", true},      // no topic line in the middle
        {"[A]\nk=1\n  [B]\nk=2\n", false},     // an indented topic line
        {"[A]\nk=1\n[B]\n[A]\nk=2\n", true},   // the same topic twice
        {"k=1\nk=2\n[A]\n", false},            // keys before any topic are no keys
        {"[A]\r\nk=1\r\n\x1a\r\nk=2\r\n", false},  // after Ctrl-Z nothing counts
    };
    for (const auto& c : cases) EXPECT_EQ(repeats_a_key(c.text), c.repeats) << c.text;
}

}  // namespace
