// The INI text on its own, in memory: how lines read, what the walk hands
// on, and the merge plan (its replacements and its additions) with the text
// it makes, one table each.  No file and no store.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "initext.h"

using namespace ini_text;

namespace {

// Held values written as "T: a=1 b=2* c=3+ | U: d=4": topics apart by "|",
// a key ending in "*" set by the user, in "+" typed (and so set too).
class held {
public:
    explicit held(std::string_view text) {
        while (!text.empty()) {
            const std::size_t bar = text.find(" | ");
            parse_topic(text.substr(0, bar));
            text = bar == std::string_view::npos ? std::string_view() : text.substr(bar + 3);
        }
        for (std::size_t t = 0; t < names.size(); ++t) topics.push_back({names[t], keys[t]});
    }
    merge_values values() const { return {topics, 17}; }

private:
    void parse_topic(std::string_view text) {
        const std::size_t colon = text.find(':');
        names.emplace_back(text.substr(0, colon));
        keys.emplace_back();
        text = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
        while (!text.empty()) {
            text.remove_prefix(text.find_first_not_of(' ') == std::string_view::npos ? text.size() : text.find_first_not_of(' '));
            const std::string_view item = text.substr(0, text.find(' '));
            text.remove_prefix(item.size());
            if (item.empty()) continue;
            held_key k;
            std::string_view v = item.substr(item.find('=') + 1);
            k.typed = v.ends_with('+');
            k.set = k.typed || v.ends_with('*');
            if (k.set) v.remove_suffix(1);
            k.name = item.substr(0, item.find('='));
            k.value = v;
            keys.back().push_back(k);
        }
    }

    std::deque<std::string> names;
    std::deque<std::vector<held_key>> keys;
    std::vector<held_topic> topics;
};

// Edits as "at-until:text", one after another, for comparing plans.
std::string shown(const std::vector<merge_edit>& edits) {
    std::string out;
    for (const merge_edit& e : edits) {
        if (!out.empty()) out += ' ';
        out += std::to_string(e.at) + "-" + std::to_string(e.until) + ":" + e.text;
    }
    return out;
}

// Every line the walk hands on, as "seen@begin-end-next", apart by "|".
struct recorder {
    bool stays_outside;
    std::string lines;
    bool outside() const { return stays_outside; }
    void line(const text_line& l) {
        if (!lines.empty()) lines += '|';
        lines += std::string(l.seen) + "@" + std::to_string(l.begin) + "-" + std::to_string(l.end) + "-" +
                 std::to_string(l.next);
    }
};

}  // namespace

TEST(IniText, HowALineReads) {
    const struct {
        const char* line;
        const char* topic;  // null: no topic line
        const char* key;    // "name|value", null: no key line
    } cases[] = {
        {"[TSLA]", "TSLA", nullptr},
        {"  \t[TSLA] ; note", "TSLA", nullptr},
        {"[open", "open", nullptr},
        {"[]", "", nullptr},
        {"[a=b]", "a=b", "[a|b]"},
        {"Cost=1000", nullptr, "Cost|1000"},
        {" Cost = 1 ", nullptr, " Cost | 1 "},
        {"Name=Forward [Command]", nullptr, "Name|Forward [Command]"},
        {"; notes for [IRON] live here", nullptr, nullptr},
        {"a==b", nullptr, "a|=b"},
        {"=", nullptr, "|"},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::string_view name, value;
        const bool topic = topic_line(c.line, name);
        EXPECT_EQ(topic ? std::string(name) : "none", c.topic ? c.topic : "none");
        const bool key = key_line(c.line, name, value);
        EXPECT_EQ(key ? std::string(name) + "|" + std::string(value) : "none", c.key ? c.key : "none");
    }
    EXPECT_EQ(without_bom("\xEF\xBB\xBF[T]"), "[T]");
    EXPECT_EQ(without_bom("\xEF\xBB[T]"), "\xEF\xBB[T]");
}

// The walk hands on each line as read (CRs gone, the first line's
// byte-order mark gone) with where its bytes lie, stops at a Ctrl-Z, and
// while outside passes over every line that cannot be a topic line.
TEST(IniText, TheWalk) {
    const struct {
        const char* what;
        std::string text;
        bool outside;
        const char* lines;
    } cases[] = {
        {"LF and CR LF ends, none on the last", "a=1\r\nb=2\nc", false, "a=1@0-3-5|b=2@5-8-9|c@9-10-10"},
        {"a CR inside a line", "a\r=1\r\r\n", false, "a=1@0-4-7"},
        {"a byte-order mark", "\xEF\xBB\xBF[T]\n", false, "[T]@0-6-7"},
        {"data end at Ctrl-Z", "a=1\nb\x1a=2\nc=3\n", false, "a=1@0-3-4|b@4-5-5"},
        {"an empty text", "", false, ""},
        {"outside: only topic candidates", "a=1\nx [no]\n  [T]\nk=v\n \r[U]", true, "a=1@0-3-4|  [T]@11-16-17| [U]@21-26-26"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        recorder r{c.outside, {}};
        walk(c.text, r);
        EXPECT_EQ(r.lines, c.lines);
    }
    // A view of nothing has no bytes to point at: nothing is read there.
    recorder r{false, {}};
    walk(std::string_view(), r);
    EXPECT_EQ(r.lines, "");
    EXPECT_EQ(merged(std::string_view(), held("T: a=1+").values()), "[T]\r\na=1\r\n");
}

// The merge, case by case: the replacements and the additions it plans
// for a text and the held values, and the text it makes of them.
TEST(IniText, TheMergePlanAndItsText) {
    const struct {
        const char* what;
        std::string text;
        const char* values;
        const char* replaced;  // the replacements, as shown()
        const char* added;     // the additions
        std::string after;
    } cases[] = {
        {"a value set", "[T]\r\na=1\r\nb=2\r\n", "T: a=5* b=2", "7-8:5", "", "[T]\r\na=5\r\nb=2\r\n"},
        {"not set: kept, even when it differs", "[T]\na=1\n", "T: a=5", "", "", "[T]\na=1\n"},
        {"every line of a key set, no line of one nobody set", "[T]\na=1\nb=1\na=2\n[T]\na=3\nb=3\n",
         "T: a=9* b=1", "6-7:9 14-15:9 22-23:9", "", "[T]\na=9\nb=1\na=9\n[T]\na=9\nb=3\n"},
        {"the same value: nothing to change", "[T]\na=5\n", "T: a=5*", "", "", "[T]\na=5\n"},
        {"an empty value replaced up to the CRs", "[T]\na=\r\r\n", "T: a=5*", "6-6:5", "", "[T]\na=5\r\r\n"},
        {"a NUL ends what is read", std::string("[T]\na=5\0x\n", 10), "T: a=5*", "", "", std::string("[T]\na=5\0x\n", 10)},
        {"too long for the store, cut to the held value: kept", "[T]\na=123456789012345678\n",
         "T: a=12345678901234567*", "", "", "[T]\na=123456789012345678\n"},
        {"too long, but typed: written", "[T]\na=123456789012345678\n", "T: a=12345678901234567+", "6-24:12345678901234567",
         "", "[T]\na=12345678901234567\n"},
        {"a key added after the last key line of the last section", "[T]\na=1\n[U]\nc=3\n[T]\n; x\n",
         "T: a=1 b=2+ | U: c=3", "", "20-20:b=2\n", "[T]\na=1\n[U]\nc=3\n[T]\nb=2\n; x\n"},
        {"a section added in front of a Ctrl-Z, as the first line ends", "[T]\r\na=1\r\n\x1atail",
         "T: a=1 | V: v=7+", "", "10-10:[V]\r\nv=7\r\n", "[T]\r\na=1\r\n[V]\r\nv=7\r\n\x1atail"},
        {"a last line without an end gets one", "[T]\na=1", "T: a=1 b=2+", "", "7-7:\nb=2\n", "[T]\na=1\nb=2\n"},
        {"no line end anywhere: CR LF", "", "T: a=1+", "", "0-0:[T]\r\na=1\r\n", "[T]\r\na=1\r\n"},
        {"set but not typed: not added", "[T]\n", "T: a=1*", "", "", "[T]\n"},
        {"after a replaced value at the same place", "[T]\na=1", "T: a=5+ b=2+", "6-7:5", "7-7:\nb=2\n",
         "[T]\na=5\nb=2\n"},
        {"hidden topic and key, a key that reads as a topic, a section name with ]", "",
         "T: a=1+ | T: b=2+ c=3+ c=4+ [x=5+ | U]: d=6+", "", "0-0:[T]\r\nb=2\r\nc=4\r\n", "[T]\r\nb=2\r\nc=4\r\n"},
        {"a topic named twice in the file, the values of the later one", "[T]\na=1\n", "T: a=1 | T: a=2*", "6-7:2", "",
         "[T]\na=2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const held h(c.values);
        found_topics found;
        EXPECT_EQ(shown(replacements(c.text, h.values(), found)), c.replaced);
        EXPECT_EQ(shown(additions(c.text, h.values(), found)), c.added);
        EXPECT_EQ(merged(c.text, h.values()), c.after);
        // The splice where the text lies gives the same bytes.
        std::string in_place = c.text;
        apply_in_place(in_place, merge_plan(c.text, h.values()));
        EXPECT_EQ(in_place, c.after);
    }
}

// Stretches that move left and right around edits that shrink and grow,
// spliced where the text lies.
TEST(IniText, ApplyInPlaceMovesEachStretchOnce) {
    std::string text = "0123456789";
    apply_in_place(text, {{1, 3, "abcd"}, {5, 8, ""}, {9, 9, "XY"}, {10, 10, "!"}});
    EXPECT_EQ(text, "0abcd348XY9!");
}
