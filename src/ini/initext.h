// INI text as bytes: how its lines read, the one walk over them, and the
// merge of a set of values into a text, as pure functions (text in, a plan
// or text out).  It knows no file and no store: the store hands it a view
// of the topics and keys it holds, and does the storing itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ini_text {

// ---------------------------------------------------------------- the grammar

// How a line of INI text reads; a line may be both a topic line and a key
// line, and each reader decides what that means.  A topic line's first
// character after spaces and tabs is "["; its name runs from there to the
// first "]" behind it, or to the end of the line.  A "[" further on (in a
// comment, in a value) makes no topic line: the game, like every INI
// reader, sees none there.
bool topic_line(std::string_view line, std::string_view& name);
// A key line holds a "="; the name is all in front of the first one, the
// value all behind it.
bool key_line(std::string_view line, std::string_view& name, std::string_view& value);
// A file's first line without the UTF-8 byte-order mark an editor may put
// in front of it.
std::string_view without_bom(std::string_view line);

// The first `c` in t[from, end), or `end`: memchr, as it runs over every
// byte of a big file.
std::size_t find_byte(std::string_view t, char c, std::size_t from, std::size_t end);
// Where the data of a text end: at its first Ctrl-Z, or its end.  What
// follows is neither read nor changed.
std::size_t data_end(std::string_view t);
// From the line starting at `from`, the start of the first line before
// `end` that may be a topic line, or `end`.
std::size_t next_topic_candidate(std::string_view t, std::size_t from, std::size_t end);

// ---------------------------------------------------------------- the walk

// One line of INI text, as walk() hands it on: `seen` as the reading rules
// take it (every CR dropped, the first line without a byte-order mark), and
// where its bytes lie: from `begin` to `end` (before its LF and the CRs in
// front of that), its line end up to `next`.
struct text_line {
    std::string_view seen;
    std::size_t begin, end, next;
};

// The one reading loop, in the shape of inih's parser: every line of
// `text` up to its first Ctrl-Z goes in order to v.line().  While
// v.outside() (no held topic selected), lines that cannot be topic lines
// are passed over: they change nothing for any reader.
template <class Visitor>
void walk(std::string_view text, Visitor& v) {
    const std::size_t data = data_end(text);
    std::string scratch;  // a line that held CRs, without them
    for (std::size_t at = 0; at < data;) {
        // The first line is always looked at: it may start with a BOM.
        if (at > 0 && v.outside() && (at = next_topic_candidate(text, at, data)) == data) break;
        const std::size_t stop = find_byte(text, '\n', at, data);
        text_line l{{}, at, stop, stop < data ? stop + 1 : data};
        while (l.end > at && text[l.end - 1] == '\r') --l.end;
        l.seen = text.substr(at, l.end - at);
        if (l.seen.find('\r') != std::string_view::npos) {
            scratch.assign(l.seen);
            std::erase(scratch, '\r');
            l.seen = scratch;
        }
        if (at == 0) l.seen = without_bom(l.seen);
        v.line(l);
        at = l.next;
    }
}

// ---------------------------------------------------------------- the values held

// A key as a reader of values and the merge see it: its name, its value,
// whether the user set it (a Save then writes it into every line of the
// key) and whether the user typed it (a Save then also adds it where the
// file lacks it, and writes it over a value longer than the store holds).
struct held_key {
    std::string_view name, value;
    bool set = false;
    bool typed = false;
};
struct held_topic {
    std::string_view name;
    std::span<const held_key> keys;
};

// The held topics by name, for readers that look one up on every topic
// line of a long file: the last topic of that name (a later one hides an
// earlier), or -1.
class topic_lookup {
public:
    explicit topic_lookup(std::span<const held_topic> topics);
    int find(std::string_view name) const;

private:
    static constexpr std::size_t slots = 256;  // over three times the topics: short probes
    std::size_t probe(std::string_view name) const;

    std::span<const held_topic> held;
    std::int16_t slot[slots];
};

// The index of the last key of `keys` named `name`, or -1.
int last_named(std::span<const held_key> keys, std::string_view name);

// The held topic or key a line of a values file is about, the same for
// every reader: a topic line selects the held topic it names (or none,
// -1, in `cur`), even with a "="; under a held topic a key line names one
// of its keys.
struct values_line {
    bool topic = false;  // a topic line
    bool key = false;    // a key line under a held topic
    int held_key = -1;   // the held key it names
    std::string_view name, value;
};
values_line take_line(std::span<const held_topic> topics, const topic_lookup& lookup, std::string_view line,
                      int& cur);

// ---------------------------------------------------------------- the merge

// The values a merge puts into a text, and the longest value the store
// holds (a longer one in the text it reads cut there).
struct merge_values {
    std::span<const held_topic> topics;
    std::size_t value_room;
};

// One change the merge makes: the bytes [at, until) of the text become
// `text` (a new value, or added lines where at == until).
struct merge_edit {
    std::size_t at, until;
    std::string text;
};

// What the walk of the replacements found of each held topic, for the
// additions: whether the text has a section of it, where keys added to it
// go (after its last section's last key line or topic line), and which of
// its keys it has.
struct found_topics {
    std::vector<bool> section;
    std::vector<std::size_t> place;
    std::vector<std::vector<bool>> key;
};

// The value spans to replace, in the order of the text: each key line of
// a held topic and key that the user set and whose value differs gets the
// held value in place of the bytes after its first "=" (up to its line end
// and the CRs in front of that).  A value longer than the store holds that
// starts with the held value stays whole unless the user typed another.
std::vector<merge_edit> replacements(std::string_view text, const merge_values& v, found_topics& found);
// The keys the user typed that the text lacks, found as `found` says: after
// the last key line of their topic's last section (or its topic line), or
// in a section of their own at the end of the data, ending as the text's
// first line does (CR LF when that has no end).  Not for a topic or key
// hidden behind a later one of the same name, nor a key whose name would
// make a topic line, nor a new section whose name holds a "]".
std::vector<merge_edit> additions(std::string_view text, const merge_values& v, const found_topics& found);
// Both, in the order of the text (an addition after a replaced value at
// the same place).
std::vector<merge_edit> merge_plan(std::string_view text, const merge_values& v);

// Applies edits made for `text` to it where it lies.  Within the string's
// room no memory is taken.
void apply_in_place(std::string& text, const std::vector<merge_edit>& edits);
// The text with the merge made: with nothing to change, the text itself.
std::string merged(std::string_view text, const merge_values& v);

}  // namespace ini_text
