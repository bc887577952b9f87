// The store in memory and its two readers: lookups, duplicate topics,
// capacities, and how single lines and whole files are taken.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "iniedit.h"
#include "ini_util.h"

namespace {

using ini_test::scratch_dir;
using ini_test::slurp;
using ini_test::spit;

std::unique_ptr<ini> fresh(const char* name = "def.ini") { return std::make_unique<ini>(name); }

// before + n + after.  Built by appending: GCC 12 warns falsely (-Wrestrict)
// about "literal" + std::to_string(n) in an optimised build.
std::string numbered(const char* before, int n, const char* after = "") {
    std::string s = before;
    s += std::to_string(n);
    s += after;
    return s;
}

template <class Topic>
std::string get(const ini& s, Topic top, const char* key) {
    return std::string(s.getkey(top, key));
}

// Values that differ between two stores of the same shape: "T/k=v;...".
std::string changes(const ini& before, const ini& after) {
    std::string out;
    for (std::size_t t = 0; t < after.topics().size(); ++t)
        for (std::size_t k = 0; k < after.topic[t].keys().size(); ++k)
            if (std::strcmp(before.topic[t].key[k].value, after.topic[t].key[k].value) != 0) {
                if (!out.empty()) out += ';';
                out += std::string(after.topic[t].name) + '/' + after.topic[t].key[k].name + '=' +
                       after.topic[t].key[k].value;
            }
    return out;
}

// What a caller can see of the store, one fact an entry: its file name, each
// held topic with its keys and their changed marks, and for every held
// topic and every key name the store holds what getkey answers by index
// and by the topic's name.  By index that reads the slot at the position
// the name has in the last topic of the same name, so of topics named alike
// every position a later one has filled shows.
std::vector<std::string> seen(const ini& s) {
    std::vector<std::string> out{std::string("fname ") + s.fname};
    std::set<std::string> names;
    for (const auto& t : s.topics())
        for (const auto& k : t.keys()) names.insert(k.name);
    for (std::size_t i = 0; i < s.topics().size(); ++i) {
        const ini::topic_rec& t = s.topics()[i];
        const std::string slot = '[' + std::to_string(i) + ']';
        std::string held = slot + ' ' + t.name + ':';
        for (const auto& k : t.keys()) held += ' ' + std::string(k.name) + (k.changed ? "*" : "");
        out.push_back(held);
        for (const std::string& n : names) {
            out.push_back(slot + ' ' + n + '=' + get(s, static_cast<int>(i), n.c_str()));
            out.push_back(std::string(t.name) + ' ' + n + '=' + get(s, t.name, n.c_str()));
        }
    }
    return out;
}

// The entries of `after` that `before` lacks, in order, "; " between.
std::string new_facts(const std::vector<std::string>& before, const std::vector<std::string>& after) {
    const std::set<std::string> known(before.begin(), before.end());
    std::string out;
    for (const std::string& f : after)
        if (!known.contains(f)) out += (out.empty() ? "" : "; ") + f;
    return out;
}

// Fills the rest of a store that holds a topic with more topics of the
// names it holds, and ends it with one more of each name holding every key
// it can, k0 to k19: each position of every slot then shows through getkey
// by index, filled or not, so what seen() tells covers the whole table.
void show_every_slot(ini& s) {
    std::vector<std::string> names;
    for (const auto& t : s.topics())
        if (std::find(names.begin(), names.end(), t.name) == names.end()) names.push_back(t.name);
    while (s.topics().size() + names.size() < ini::max_topics) s.addtopic(names.front().c_str());
    for (const std::string& n : names) {
        s.addtopic(n.c_str());
        for (int k = 0; k < ini::max_keys; ++k) s.addkey(n.c_str(), ("k" + std::to_string(k)).c_str(), "shown");
    }
}

TEST(IniStore, FreshStoreFindsNothing) {
    const auto s = fresh();
    EXPECT_STREQ(s->fname, "def.ini");
    EXPECT_EQ(s->topics_number, -1);
    EXPECT_EQ(s->seek_topic("TSLA"), -1);
    EXPECT_EQ(s->seek_topic(""), -1);
    EXPECT_EQ(s->seek_key("TSLA", "Cost"), -1);
    EXPECT_EQ(get(*s, "TSLA", "Cost"), "n/a");
    EXPECT_EQ(get(*s, 0, "Cost"), "n/a");
    EXPECT_EQ(get(*s, -1, "Cost"), "n/a");
    for (const auto& t : s->topic) {
        EXPECT_EQ(t.keys_number, -1);
        for (const auto& k : t.key) EXPECT_STREQ(k.value, "test");
    }
}

TEST(IniStore, LookupsCompareWholeNamesAndKeepTheLastMatch) {
    auto s = fresh();
    s->addtopic("Tank");
    s->addtopic("tank");
    s->addtopic("Tank ");
    s->addtopic("");
    s->addkey("Tank", "Cost", "1");
    s->addkey("Tank", "Cost", "2");
    s->addkey("Tank", "cost", "3");
    EXPECT_EQ(s->seek_topic("Tank"), 0);
    EXPECT_EQ(s->seek_topic("tank"), 1);
    EXPECT_EQ(s->seek_topic("Tank "), 2);
    EXPECT_EQ(s->seek_topic(""), 3);
    EXPECT_EQ(s->seek_topic("TANK"), -1);
    EXPECT_EQ(s->seek_key("Tank", "Cost"), 1);
    EXPECT_EQ(s->seek_key(0, "cost"), 2);
    EXPECT_EQ(s->seek_key(0, "Cost "), -1);
    EXPECT_EQ(s->seek_key(1, "Cost"), -1);
    EXPECT_EQ(s->seek_key("nope", "Cost"), -1);
    EXPECT_EQ(s->seek_key(9, "Cost"), -1);
    EXPECT_EQ(get(*s, "Tank", "Cost"), "2");
    EXPECT_EQ(get(*s, "Tank", "Armor"), "n/a");
}

// Two topics named X at slots 3 and 7.
TEST(IniStore, DuplicateTopicByNameMeansTheLaterByIndexMeansThatSlot) {
    auto s = fresh();
    for (const char* n : {"A", "B", "C", "X", "D", "E", "F", "X"}) s->addtopic(n);
    s->addkey("X", "Pad", "p");
    s->addkey("X", "Cost", "700");
    ASSERT_EQ(s->seek_topic("X"), 7);
    EXPECT_EQ(get(*s, "X", "Cost"), "700");

    s->changekey("X", "Cost", "777");
    EXPECT_EQ(s->topic[7].key[1].value, std::string("777"));

    s->changekey(3, "Cost", "333");  // slot 3 holds no Cost: nothing happens
    EXPECT_EQ(store_text(*s), "[A] [B] [C] [X] [D] [E] [F] [X] Pad=p Cost=777");

    // By index 3, the key is found at its position in slot 7 and read from
    // slot 3 at that position, which was never filled.
    EXPECT_EQ(get(*s, 3, "Cost"), "test");
    EXPECT_EQ(get(*s, 3, "Armor"), "n/a");
    EXPECT_EQ(get(*s, 7, "Cost"), "777");
}

TEST(IniStore, ChangekeyChangesOneValueOnly) {
    const auto make = [] {
        auto s = fresh();
        s->read_text("[TSLA]\nCost=1500\nArmor=heavy\n[IRON]\nCost=2000\n");
        return s;
    };
    for (const bool by_index : {false, true}) {
        SCOPED_TRACE(by_index ? "by index" : "by name");
        auto s = make();
        const auto untouched = make();
        const auto before = seen(*s);
        if (by_index) {
            s->changekey(0, "Cost", "900");
        } else {
            s->changekey("TSLA", "Cost", "900");
        }
        EXPECT_EQ(get(*s, "TSLA", "Cost"), "900");
        EXPECT_EQ(get(*s, 0, "Cost"), "900");
        EXPECT_TRUE(s->topic[0].key[0].changed);
        const auto after = seen(*s);
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(new_facts(before, after), "[0] TSLA: Cost* Armor; [0] Cost=900; TSLA Cost=900");
        // Nor anything that shows only once the table is filled.
        show_every_slot(*s);
        show_every_slot(*untouched);
        ASSERT_EQ(seen(*s).size(), seen(*untouched).size());
        EXPECT_EQ(new_facts(seen(*untouched), seen(*s)), "[0] TSLA: Cost* Armor; [0] k0=900");
    }
}

// Calls aimed at nothing, or at a full table, change nothing at all; texts
// too long for their field are cut to it.
TEST(IniStore, LimitsAreKeptWhateverTheCaller) {
    // Two stores alike, one of which takes the calls aimed at nothing: they
    // answer alike, and still do once every slot shows.
    const auto make = [] {
        auto s = fresh("a_name_longer_than_12");
        s->addtopic("T");
        s->addkey("T", "Cost", "1");
        return s;
    };
    auto s = make();
    const auto untouched = make();
    EXPECT_STREQ(s->fname, "a_name_longe");
    s->changekey("nope", "Cost", "2");
    s->changekey("T", "nope", "2");
    s->changekey(-1, "Cost", "2");
    s->changekey(1, "Cost", "2");
    s->changekey(ini::max_topics, "Cost", "2");
    s->addkey("nope", "Cost", "2");
    s->changekey("T", nullptr, "2");
    EXPECT_EQ(seen(*s), seen(*untouched));
    show_every_slot(*s);
    show_every_slot(*untouched);
    EXPECT_EQ(seen(*s), seen(*untouched));

    s = make();

    s->addkey("T", "a_key_name_of_25_letters_", "a value of twenty-six char");
    EXPECT_STREQ(s->topic[0].key[1].name, "a_key_name_of_25_le");
    EXPECT_STREQ(s->topic[0].key[1].value, "a value of twenty");
    s->changekey("T", "Cost", "0123456789abcdefghij");
    EXPECT_EQ(get(*s, "T", "Cost"), "0123456789abcdefg");
    // A value is one line: what would end or cut it in the file is not taken.
    for (const char* v : {"12\n[X]", "12\rx", "12\x1a rest"}) {
        s->changekey("T", "Cost", v);
        EXPECT_EQ(get(*s, "T", "Cost"), "12");
    }

    for (int k = 2; k < 30; ++k) s->addkey("T", numbered("k", k).c_str(), "v");
    EXPECT_EQ(s->topic[0].keys_number, ini::max_keys - 1);
    for (int t = 1; t < 100; ++t) s->addtopic(numbered("topic number ", t, " is long").c_str());
    EXPECT_EQ(s->topics_number, ini::max_topics - 1);
    EXPECT_STREQ(s->topic[74].name, "topic number 74 is ");
    // Every name differs, so nothing unfilled can ever show: seen() is all.
    const auto full = seen(*s);
    s->addtopic("one more");
    s->addkey("T", "one more", "v");
    EXPECT_EQ(full, seen(*s));
}

TEST(IniStore, AssignTouchesNoFile) {
    scratch_dir dir;
    auto s = fresh();
    s->assign("rules.ini");
    EXPECT_STREQ(s->fname, "rules.ini");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(IniStore, StoreIsMoveAssignable) {
    auto s = fresh();
    s->read_text("[T]\nk=v\n");
    *s = ini("def.ini");
    EXPECT_EQ(s->topics_number, -1);
    EXPECT_EQ(get(*s, "T", "k"), "n/a");
}

// The ranges hold the filled entries only, up to a full table; what the
// ranges are cut to stays within the tables whatever a count says.
TEST(IniStore, RangesHoldTheFilledEntries) {
    auto s = fresh();
    EXPECT_TRUE(s->topics().empty());
    EXPECT_TRUE(std::as_const(*s).topics().empty());
    s->read_text("[A]\nk=1\nj=2\n[B]\n");
    ASSERT_EQ(s->topics().size(), 2u);
    EXPECT_EQ(s->topics().data(), &s->topic[0]);
    EXPECT_EQ(s->topic[0].keys().size(), 2u);
    EXPECT_TRUE(std::as_const(*s).topic[1].keys().empty());

    for (int k = 0; k < 30; ++k) s->addkey("A", ("k" + std::to_string(k)).c_str(), "v");
    for (int t = 0; t < 100; ++t) s->addtopic(("U" + std::to_string(t)).c_str());
    EXPECT_EQ(std::as_const(*s).topics().size(), std::size_t{ini::max_topics});
    EXPECT_EQ(s->topic[0].keys().size(), std::size_t{ini::max_keys});
    EXPECT_EQ(get(*s, 80, "k"), "n/a");  // past the table: held by no topic
    EXPECT_EQ(get(*s, ini::max_topics, "k"), "n/a");

    const struct {
        int count;
        std::size_t topics, keys;
    } counts[] = {{-5, 0, 0}, {-1, 0, 0}, {0, 1, 1}, {ini::max_keys - 1, 20, 20},
                  {ini::max_topics - 1, ini::max_topics, ini::max_keys}, {200, ini::max_topics, ini::max_keys}};
    for (const auto& c : counts) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(ini::entries_in(c.count, ini::max_topics), c.topics);
        EXPECT_EQ(ini::entries_in(c.count, ini::max_keys), c.keys);
    }
}

// One line, read by both readers.  The template reader sees it after
// "[T]"; the value reader sees it after "[START]" and is followed by
// "k=set", which shows the topic the line left selected.
struct line_case {
    const char* line;
    const char* template_gives;  // the store as text
    const char* values_give;     // changed values
};

const line_case line_cases[] = {
    // A topic line is one whose first character after blanks is "[".
    {"  [IRON] ; built last", "[T] [IRON]", "IRON/k=set"},
    {"\t [IRON]", "[T] [IRON]", "IRON/k=set"},
    {"[IRON]x]", "[T] [IRON]", "IRON/k=set"},
    {"a]b[c", "[T]", "START/k=set"},
    {"]x[IRON]", "[T]", "START/k=set"},
    {"; notes for [IRON] live here", "[T]", "START/k=set"},
    // A byte-order mark counts only on a file's first line.
    {"\xEF\xBB\xBF[IRON]", "[T]", "START/k=set"},
    {"[]", "[T] []", "/k=set"},
    {"Cost=", "[T] Cost=", "START/k=set;START/Cost="},
    {"=5", "[T] =5", "START/k=set;START/=5"},
    {"Owner=soviet,allies=x", "[T] Owner=soviet,allies=x", "START/k=set;START/Owner=soviet,allies=x"},
    {"Owner = soviet", "[T] Owner = soviet", "START/k=set"},
    {"[AB]=5", "[T] [AB] [AB]=5", "AB/k=set"},
    {"Primary=x[1]", "[T] Primary=x[1]", "START/k=set"},
    {"Owner=Forward [Command]", "[T] Owner=Forward [Command]", "START/k=set;START/Owner=Forward [Command]"},
    {"; a comment", "[T]", "START/k=set"},
    {"", "[T]", "START/k=set"},
    {"\tCost=7", "[T] \tCost=7", "START/k=set"},
    // A "[" with no "]" behind it: the name is the rest of the line.
    {"[ABC", "[T] [ABC]", "ABC/k=set"},
    {"x]y[ABC", "[T]", "START/k=set"},
    // Long texts: whole lines, names and values cut to their fields.
    {"[A_topic_name_of_25_chars]", "[T] [A_topic_name_of_25_]", ""},
    {"Cost=123456789012345678901234567890", "[T] Cost=12345678901234567",
     "START/k=set;START/Cost=12345678901234567"},
};

void PrintTo(const line_case& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class LineCase : public testing::TestWithParam<line_case> {};

TEST_P(LineCase, BothReaders) {
    const line_case& c = GetParam();
    auto t = fresh();
    t->read_text("[T]\n" + std::string(c.line) + "\n");
    EXPECT_EQ(store_text(*t), c.template_gives);

    const auto make = [] {
        auto s = fresh();
        for (const char* name : {"IRON", "", "AB", "1", "ABC", "START", "A_topic_name_of_25_"}) {
            s->addtopic(name);
            s->addkey(name, "k", "0");
        }
        s->addkey("AB", "[AB]", "0");
        s->addkey("1", "Primary", "0");
        for (const char* k : {"Cost", "", "Owner"}) s->addkey("START", k, "0");
        return s;
    };
    auto s = make();
    const auto before = make();
    s->readkey_text("[START]\n" + std::string(c.line) + "\nk=set\n");
    EXPECT_EQ(changes(*before, *s), c.values_give);
    EXPECT_EQ(s->topics_number, 6);
}

INSTANTIATE_TEST_SUITE_P(Lines, LineCase, testing::ValuesIn(line_cases));

// A UTF-8 byte-order mark in front of the first line is no text of it: a
// topic line there opens its topic for both readers.
TEST(IniReaders, ByteOrderMarkOnTheFirstLine) {
    auto s = fresh();
    s->read_text("\xEF\xBB\xBF[T]\nCost=1\n\xEF\xBB\xBF[U]\nCost=2\n");
    EXPECT_EQ(store_text(*s), "[T] Cost=1 Cost=2");
    s->readkey_text("\xEF\xBB\xBF[T]\nCost=5\n");
    EXPECT_EQ(s->getkey("T", "Cost"), "5");
}

TEST(IniReaders, DuplicateTemplateTopicTakesTheValuesOfBothSections) {
    auto s = fresh();
    s->read_text("[X]\nCost=1\n[Y]\nCost=2\n[X]\nCost=3\n");
    EXPECT_EQ(store_text(*s), "[X] Cost=1 [Y] Cost=2 [X] Cost=3");
    s->readkey_text("[X]\nCost=10\n[Y]\nCost=20\n[X]\n");
    EXPECT_EQ(store_text(*s), "[X] Cost=1 [Y] Cost=20 [X] Cost=10");
}

TEST(IniReaders, ValuesFileChangesOnlyTheValuesItNames) {
    auto s = fresh();
    s->read_text("[TSLA]\nCost=1500\nArmor=heavy\n[IRON]\nCost=2000\n");
    s->readkey_text(
        "Cost=1\n"              // in front of the first topic
        "[GAP]\nCost=2\n"       // a topic the store lacks
        "[TSLA]\nPower=3\n"     // a key the store lacks
        "Cost=4\nCost=5\n"      // twice: the last stays
        "[IRON]\nCost=6\n[IRON]\nCost=7\n");
    EXPECT_EQ(store_text(*s), "[TSLA] Cost=5 Armor=heavy [IRON] Cost=7");

    s->changekey("TSLA", "Armor", "light");
    EXPECT_TRUE(s->topic[0].key[1].changed);
    s->readkey_text("[TSLA]\nCost=1500\nArmor=heavy\n[IRON]\nCost=2000\n");  // Load Defult
    EXPECT_EQ(store_text(*s), "[TSLA] Cost=1500 Armor=heavy [IRON] Cost=2000");
    EXPECT_FALSE(s->topic[0].key[1].changed);
}

// Text-mode input, lines of any length, and a last line with no line feed.
TEST(IniReaders, TextModeAndLineLengths) {
    const std::string line99 = "Note=" + std::string(94, 'x');
    struct {
        const char* what;
        std::string text;
        const char* gives;
    } cases[] = {
        {"CR anywhere vanishes", "[T\r]\r\r\nCo\rst=1\r\n", "[T] Cost=1"},
        {"Ctrl-Z ends the text", "[T]\nCost=1\x1a\nArmor=2\n[U]\n", "[T] Cost=1"},
        {"last line without LF", "[T]\nCost=1", "[T] Cost=1"},
        {"only a topic, no LF", "[T]", "[T]"},
        {"long line read whole", "[T]\n" + std::string(5000, ' ') + "[U]\nCost=2\n", "[T] [U] Cost=2"},
        {"99 characters", "[T]\n" + line99 + "\nCost=3\n", "[T] Note=xxxxxxxxxxxxxxxxx Cost=3"},
        {"NUL inside a line", std::string("[T]\nCo\0st=1\n", 12), "[T] Co=1"},
        {"no text at all", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = fresh();
        s->read_text(c.text);
        EXPECT_EQ(store_text(*s), c.gives);
    }
}

TEST(IniReaders, TemplateOverTheLimitsIsCut) {
    std::string text;
    for (int t = 0; t < 80; ++t) {
        text += numbered("[U", t, "]\n");
        for (int k = 0; k < 25; ++k) text += numbered("k", k, "=") + numbered("", t, "\n");
    }
    auto s = fresh();
    s->read_text(text);
    EXPECT_EQ(s->topics_number, ini::max_topics - 1);
    EXPECT_STREQ(s->topic[74].name, "U74");
    for (int t = 0; t < ini::max_topics; ++t) EXPECT_EQ(s->topic[t].keys_number, ini::max_keys - 1);
    EXPECT_STREQ(s->topic[74].key[19].name, "k19");
    EXPECT_STREQ(s->topic[74].key[19].value, "74");  // not overwritten by U75..U79
}

TEST(IniReaders, FilesOnDisk) {
    scratch_dir dir;
    auto s = fresh();
    // Missing files: an empty template; values stay as they were.
    EXPECT_FALSE(s->read_file());
    EXPECT_EQ(s->error(), ENOENT);
    EXPECT_STREQ(s->error_file(), "def.ini");
    EXPECT_EQ(s->topics_number, -1);
    EXPECT_EQ(get(*s, "TSLA", "Cost"), "n/a");

    spit("def.ini", "[TSLA]\r\nCost=1500\r\n");
    ASSERT_TRUE(s->read_file());
    EXPECT_EQ(s->error(), 0);
    EXPECT_STREQ(s->error_file(), "");
    s->assign("rules.ini");
    s->changekey(0, "Cost", "900");
    EXPECT_FALSE(s->readkey());
    EXPECT_EQ(s->error(), ENOENT);
    EXPECT_STREQ(s->error_file(), "rules.ini");
    EXPECT_EQ(get(*s, 0, "Cost"), "900");
    EXPECT_TRUE(s->topic[0].key[0].changed);  // nothing was loaded

    spit("rules.ini", "[TSLA]\nCost=1000");
    ASSERT_TRUE(s->readkey());
    EXPECT_EQ(get(*s, 0, "Cost"), "1000");

    std::filesystem::create_directory("dir.ini");
    s->assign("dir.ini");
    EXPECT_FALSE(s->readkey());
#ifdef _WIN32
    EXPECT_EQ(s->error(), ERROR_ACCESS_DENIED);  // what Windows says of a folder opened as a file
#else
    EXPECT_EQ(s->error(), EISDIR);
#endif
    EXPECT_EQ(get(*s, 0, "Cost"), "1000");
}

// ---------------------------------------------------------------- the values file changed under the store

const char* const rules_template = "[TSLA]\nCost=1400\nArmor=none\nPower=0\n";
const std::string rules_read = "[TSLA]\r\nCost=1000\r\nArmor=steel\r\n";
const std::string rules_theirs = "; theirs\r\n[TSLA]\r\nCost=1500\r\nArmor=heavy\r\n";

// The store with the template and rules.ini loaded as the editor does,
// rules.ini unreadable while it is read when `unreadable` is set.
void load_rules(ini& s, bool unreadable) {
    s.assign("def.ini");
    ASSERT_TRUE(s.read_file());
    s.assign("rules.ini");
    if (!unreadable) {
        s.readkey();
        return;
    }
#ifdef _WIN32
    FAIL() << "no unreadable files for these tests on Windows";
#else
    ASSERT_EQ(chmod("rules.ini", 0), 0);
    // Root reads any file: without the rights of an ordinary user here.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(seteuid(65534), 0);
    }
    const bool read = s.readkey();
    if (root) {
        ASSERT_EQ(seteuid(0), 0);
    }
    EXPECT_FALSE(read);
    EXPECT_EQ(s.error(), EACCES);
    ASSERT_EQ(chmod("rules.ini", 0644), 0);
#endif
}

#ifndef _WIN32

// Rewrites a file where it is, keeping its size and time of last write, as
// the system shows them.
void rewrite_in_place_unseen(const char* path, const std::string& text) {
    struct stat st;
    ASSERT_EQ(stat(path, &st), 0);
    ASSERT_EQ(text.size(), static_cast<std::size_t>(st.st_size));
    std::FILE* f = std::fopen(path, "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
}
#endif

// rules.ini changes between the store reading it (or failing to) and the
// save: the save writes nothing and says so, and takes in the file's values
// of the keys the user did not set (Cost here), keeping the user's; the
// next save merges only the user's edits into the file as it then is.
TEST(SaveRecord, FileChangedSinceReadIsNotOverwritten) {
    const struct {
        const char* what;
        bool exists, unreadable;  // when the store reads it
        std::function<void()> change;
        std::string now;  // the file after the change
    } cases[] = {
#ifndef _WIN32  // file modes and times are set the POSIX way
        {"unreadable, then readable", true, true, [] { spit("rules.ini", rules_theirs); }, rules_theirs},
#endif
        {"missing, then appeared", false, false, [] { spit("rules.ini", rules_theirs); }, rules_theirs},
        {"another program renamed its file over it", true, false,
         [] {
             spit("theirs.ini", rules_theirs);
             std::filesystem::rename("theirs.ini", "rules.ini");
         },
         rules_theirs},
        {"another program rewrote it in place", true, false, [] { spit("rules.ini", rules_theirs); }, rules_theirs},
        // Nothing on disk to lose, but the user is told before the store's
        // text takes the name.
        {"removed since it was read", true, false, [] { std::filesystem::remove("rules.ini"); }, ""},
        // Unseen by its state, but the section the keys go to has another
        // shape: placed where the store saw it end, they would be lost.
#ifndef _WIN32
        {"rewritten unseen, the section changed", true, false,
         [] { rewrite_in_place_unseen("rules.ini", "[TSLA]\r\nCost=1\r\n[X]\r\nArmor=ste\r\n"); },
         "[TSLA]\r\nCost=1\r\n[X]\r\nArmor=ste\r\n"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        spit("def.ini", rules_template);
        if (c.exists) spit("rules.ini", c.unreadable ? rules_theirs : rules_read);
        ini s("def.ini");
        load_rules(s, c.unreadable);
        s.changekey("TSLA", "Armor", "light");
        s.changekey("TSLA", "Power", "5");  // the file has no line for it
        c.change();

        EXPECT_FALSE(s.write_file(app));
        EXPECT_EQ(s.error(), file_error::changed_on_disk);
        EXPECT_STREQ(s.error_file(), "rules.ini");
        EXPECT_EQ(slurp("rules.ini"), c.now);
        EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
        // The file's Cost, or (when it has gone) the one last read; never
        // the template's, which nobody set.
        const std::size_t at = c.now.find("Cost=");
        const std::string cost = at == std::string::npos ? "1000" : c.now.substr(at + 5, c.now.find('\r', at) - at - 5);
        EXPECT_EQ(s.getkey("TSLA", "Cost"), cost);
        EXPECT_EQ(s.getkey("TSLA", "Armor"), "light");

        ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
        const std::string merged = slurp("rules.ini");
        EXPECT_NE(merged.find("Cost=" + cost + "\r\nArmor=light\r\nPower=5\r\n"), std::string::npos) << merged;
        if (c.now.starts_with("; theirs")) {
            EXPECT_TRUE(merged.starts_with("; theirs\r\n[TSLA]\r\n")) << merged;
        }
    }
}

#ifndef _WIN32
// Whether rules.ini changed is told by its bytes, not by what the system
// says of it: a rewrite in place with the same size, identity and time of
// last write (what a file system with 1-second times shows for a write in
// the same second) is a change, before the Save, between its first look and
// the rename, and right after a Save of the store's own; a touch or the
// same text put anew is none.
TEST(SaveRecord, ChangedBytesNotMetadataMakeAChange) {
    const std::string other = "[TSLA]\r\nCost=1500\r\nArmor=steel\r\n";  // as long as rules_read
    const struct {
        const char* what;
        bool save_first;                    // a Save of the store's own before the change
        std::function<void()> change;       // before the Save
        std::function<void()> at_rename;    // or between its first look and the rename
        bool refused;
    } cases[] = {
        {"other bytes, same metadata", false, [&] { rewrite_in_place_unseen("rules.ini", other); }, {}, true},
        {"other bytes, same metadata, right after our Save", true,
         [&] { rewrite_in_place_unseen("rules.ini", "[TSLA]\r\nCost=1500\r\nArmor=light\r\n"); }, {}, true},
        {"other bytes, same metadata, before the rename", false, {},
         [&] { rewrite_in_place_unseen("rules.ini", other); }, true},
        {"a touch", false, [] { ASSERT_EQ(utimensat(AT_FDCWD, "rules.ini", nullptr, 0), 0); }, {}, false},
        {"the same text put anew", false,
         [] {
             spit("theirs.ini", rules_read);
             std::filesystem::rename("theirs.ini", "rules.ini");
         },
         {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        spit("def.ini", rules_template);
        spit("rules.ini", rules_read);
        ini s("def.ini");
        load_rules(s, false);
        s.changekey("TSLA", "Armor", "light");
        if (c.save_first) {
            ASSERT_TRUE(s.write_file(app));
            s.changekey("TSLA", "Armor", "wood");
        }
        if (c.change) c.change();
        static std::function<void()> hook;
        hook = c.at_rename;
        const bool saved = ini_test::with_fault([](replace_step st) {
            if (st == replace_step::exchange && hook) hook();
            return 0;
        }, [&] { return s.write_file(app); });
        hook = nullptr;
        EXPECT_EQ(saved, !c.refused);
        if (c.refused) {
            EXPECT_EQ(s.error(), file_error::changed_on_disk);
            EXPECT_EQ(s.getkey("TSLA", "Cost"), "1500");  // taken in
            ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
            EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=1500\r\nArmor=" + std::string(c.save_first ? "wood" : "light") + "\r\n");
        } else {
            EXPECT_EQ(slurp("rules.ini"), "[TSLA]\r\nCost=1000\r\nArmor=light\r\n");
        }
        EXPECT_FALSE(ini_test::exists("tiniedit.tmp"));
    }
}
#endif

// Whether the store holds values rules.ini lacks: edits, and values from
// another file or text ("Load Defult"), until a Save puts them in or the
// file is read again.
TEST(SaveRecord, UnsavedUntilSaved) {
    scratch_dir dir;
    spit("def.ini", rules_template);
    spit("rules.ini", rules_read);
    ini s("def.ini");
    load_rules(s, false);
    EXPECT_FALSE(s.unsaved());
    s.changekey("TSLA", "Cost", "900");
    EXPECT_TRUE(s.unsaved());
    ASSERT_TRUE(s.write_file(app));
    EXPECT_FALSE(s.unsaved());
    s.assign("def.ini");
    ASSERT_TRUE(s.readkey());
    s.assign("rules.ini");
    EXPECT_TRUE(s.unsaved());
    ASSERT_TRUE(s.readkey());
    EXPECT_FALSE(s.unsaved());
    s.readkey_text(rules_template);
    EXPECT_TRUE(s.unsaved());
}

// After "Load Defult" every key is the user's, whether the template came
// from def.ini or (with def.ini gone) from the built-in text: a file changed
// on disk then gets the template's values of them all on the next save.
TEST(SaveRecord, AfterLoadDefultEveryKeyIsTheUsers) {
    for (const bool builtin : {false, true}) {
        SCOPED_TRACE(builtin ? "built-in template" : "def.ini");
        scratch_dir dir;
        spit("def.ini", rules_template);
        spit("rules.ini", rules_read);
        ini s("def.ini");
        load_rules(s, false);
        s.assign("def.ini");
        if (builtin) s.readkey_text(rules_template);
        else ASSERT_TRUE(s.readkey());
        s.assign("rules.ini");
        spit("theirs.ini", rules_theirs);
        std::filesystem::rename("theirs.ini", "rules.ini");
        EXPECT_FALSE(s.write_file(app));
        EXPECT_EQ(s.error(), file_error::changed_on_disk);
        EXPECT_EQ(s.getkey("TSLA", "Cost"), "1400");
        EXPECT_EQ(s.getkey("TSLA", "Armor"), "none");
        ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
        EXPECT_EQ(slurp("rules.ini"), "; theirs\r\n[TSLA]\r\nCost=1400\r\nArmor=none\r\n");
    }
}

// Saves and reloads of the editor's own never look like a change by someone
// else: Save, edit, Save (adding a key), a save that failed, "Load Defult"
// (which reads def.ini), Save.
TEST(SaveRecord, OwnSavesAndReloadsAreNoChange) {
    scratch_dir dir;
    spit("def.ini", rules_template);
    spit("rules.ini", rules_read);
    ini s("def.ini");
    load_rules(s, false);
    const auto save = [&](const char* expected) {
        ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
        EXPECT_EQ(s.error(), 0);
        EXPECT_STREQ(s.error_file(), "");
        EXPECT_EQ(slurp("rules.ini"), expected);
    };
    save("[TSLA]\r\nCost=1000\r\nArmor=steel\r\n");
    s.changekey("TSLA", "Power", "5");
    save("[TSLA]\r\nCost=1000\r\nArmor=steel\r\nPower=5\r\n");
    s.changekey("TSLA", "Cost", "900");
    EXPECT_FALSE(ini_test::with_fault([](replace_step st) { return st == replace_step::exchange ? EXDEV : 0; }, [&] { return s.write_file(app); }));
    EXPECT_EQ(s.error(), EXDEV);
    save("[TSLA]\r\nCost=900\r\nArmor=steel\r\nPower=5\r\n");
    s.assign("def.ini");
    ASSERT_TRUE(s.readkey());
    s.assign("rules.ini");
    save("[TSLA]\r\nCost=1400\r\nArmor=none\r\nPower=0\r\n");
}

// The file named by a failure is the one it was about.
TEST(SaveRecord, ErrorFileNamesWhatFailed) {
    scratch_dir dir;
    spit("def.ini", rules_template);
    spit("rules.ini", rules_read);
    ini s("def.ini");
    load_rules(s, false);
    static replace_step failing;
    const struct {
        replace_step step;
        const char* file;
    } cases[] = {{replace_step::create, "tiniedit.tmp"}, {replace_step::write, "tiniedit.tmp"},
                 {replace_step::exchange, "rules.ini"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        failing = c.step;
        EXPECT_FALSE(ini_test::with_fault([](replace_step st) { return st == failing ? ENOSPC : 0; }, [&] { return s.write_file(app); }));
        EXPECT_EQ(s.error(), ENOSPC);
        EXPECT_STREQ(s.error_file(), c.file);
    }
    EXPECT_TRUE(s.write_file(app));
    EXPECT_STREQ(s.error_file(), "");
}

}  // namespace
