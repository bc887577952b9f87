#include "initext.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace ini_text {

namespace {

constexpr char ctrl_z = 26;

}  // namespace

// ---------------------------------------------------------------- the grammar

bool topic_line(std::string_view line, std::string_view& name) {
    const std::size_t open = line.find_first_not_of(" \t");
    if (open == std::string_view::npos || line[open] != '[') return false;
    const std::size_t close = line.find(']', open + 1);
    name = close == std::string_view::npos ? line.substr(open + 1) : line.substr(open + 1, close - open - 1);
    return true;
}

bool key_line(std::string_view line, std::string_view& name, std::string_view& value) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    name = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}

std::string_view without_bom(std::string_view line) {
    return line.substr(0, 3) == "\xEF\xBB\xBF" ? line.substr(3) : line;
}

std::size_t find_byte(std::string_view t, char c, std::size_t from, std::size_t end) {
    if (from >= end) return end;  // an empty view may have no data at all, which memchr must not see
    const void* p = std::memchr(t.data() + from, c, end - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - t.data()) : end;
}

std::size_t data_end(std::string_view t) { return find_byte(t, ctrl_z, 0, t.size()); }

// A candidate's first byte other than blanks and CRs is "[".  Only the "["
// bytes and the blanks in front of them are looked at, so that long
// stretches outside the held topics cost little.
std::size_t next_topic_candidate(std::string_view t, std::size_t from, std::size_t end) {
    for (std::size_t bracket; from < end && (bracket = find_byte(t, '[', from, end)) < end;) {
        std::size_t at = bracket;
        while (at > from && (t[at - 1] == ' ' || t[at - 1] == '\t' || t[at - 1] == '\r')) --at;
        if (at == from || t[at - 1] == '\n') return at;
        from = find_byte(t, '\n', bracket, end) + 1;
    }
    return end;
}

// ---------------------------------------------------------------- the values held

topic_lookup::topic_lookup(std::span<const held_topic> topics) : held(topics) {
    // Fewer topics than slots, or a probe for a name not held never ends.
    assert(topics.size() < slots);
    for (std::int16_t& x : slot) x = -1;
    for (std::size_t t = 0; t < topics.size(); ++t)
        slot[probe(topics[t].name)] = static_cast<std::int16_t>(t);  // a later one of the same name replaces it
}

int topic_lookup::find(std::string_view name) const { return slot[probe(name)]; }

// The slot holding `name`, or the empty slot where it would go.
std::size_t topic_lookup::probe(std::string_view name) const {
    std::uint32_t h = 2166136261u;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    for (std::size_t i = h % slots;; i = (i + 1) % slots)
        if (slot[i] < 0 || held[static_cast<std::size_t>(slot[i])].name == name) return i;
}

int last_named(std::span<const held_key> keys, std::string_view name) {
    int found = -1;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i].name == name) found = static_cast<int>(i);
    return found;
}

values_line take_line(std::span<const held_topic> topics, const topic_lookup& lookup, std::string_view line,
                      int& cur) {
    values_line m;
    if (topic_line(line, m.name)) {
        m.topic = true;
        cur = lookup.find(m.name);
    } else if (cur >= 0 && key_line(line, m.name, m.value)) {
        m.key = true;
        m.held_key = last_named(topics[static_cast<std::size_t>(cur)].keys, m.name);
    }
    return m;
}

// ---------------------------------------------------------------- the merge

namespace {

// The walk of the replacements: the value spans to replace, and what the
// additions need to know of each held topic.
struct replacer {
    const merge_values& v;
    std::string_view text;
    const topic_lookup topics;
    found_topics& found;
    std::vector<merge_edit> edits;
    int cur = -1;

    bool outside() const { return cur < 0; }
    void line(const text_line& l) {
        const values_line m = take_line(v.topics, topics, l.seen, cur);
        if (cur < 0 || !(m.topic || m.key)) return;
        const auto t = static_cast<std::size_t>(cur);
        found.section[t] = true;
        found.place[t] = l.next;
        if (m.held_key < 0) return;
        found.key[t][static_cast<std::size_t>(m.held_key)] = true;
        const held_key& k = v.topics[t].keys[static_cast<std::size_t>(m.held_key)];
        // What the store reads of the value ends at a NUL byte, as the
        // game's reading does: the bytes behind it are kept, not lost to a
        // value that reads the same.
        const std::string_view read = m.value.substr(0, m.value.find('\0'));
        const bool cut = !k.typed && read.size() > v.value_room && read.substr(0, v.value_room) == k.value;
        if (k.set && read != k.value && !cut) edits.push_back({text.find('=', l.begin) + 1, l.end, std::string(k.value)});
    }
};

// The line end of added lines: the first line's of the data, CR LF when
// it has none.
const char* added_line_end(std::string_view text) {
    const std::size_t first_lf = text.substr(0, data_end(text)).find('\n');
    return first_lf == std::string_view::npos || (first_lf > 0 && text[first_lf - 1] == '\r') ? "\r\n" : "\n";
}

// The lines of the keys of topic `t` the user typed that the text lacks,
// each ending in `eol`.  Only a key that would read back as itself: the one
// a lookup by its name finds, and not one whose name makes a topic line.
std::string lines_to_add(const held_topic& topic, const std::vector<bool>& seen, const char* eol) {
    std::string lines;
    for (std::size_t k = 0; k < topic.keys.size(); ++k) {
        const held_key& key = topic.keys[k];
        std::string_view ignored;
        if (!key.typed || seen[k] || last_named(topic.keys, key.name) != static_cast<int>(k) ||
            topic_line(key.name, ignored))
            continue;
        lines.append(key.name).append("=").append(key.value).append(eol);
    }
    return lines;
}

}  // namespace

std::vector<merge_edit> replacements(std::string_view text, const merge_values& v, found_topics& found) {
    const std::size_t n = v.topics.size();
    found.section.assign(n, false);
    found.place.assign(n, 0);
    found.key.assign(n, {});
    for (std::size_t t = 0; t < n; ++t) found.key[t].assign(v.topics[t].keys.size(), false);
    replacer r{v, text, topic_lookup(v.topics), found, {}};
    walk(text, r);
    return std::move(r.edits);
}

std::vector<merge_edit> additions(std::string_view text, const merge_values& v, const found_topics& found) {
    const char* const eol = added_line_end(text);
    const std::size_t data = data_end(text);
    const topic_lookup topics(v.topics);
    std::vector<merge_edit> out;
    // Into the sections the text has first, then sections of their own, in
    // the order of the held topics.  A line without an end before them
    // gets one.
    for (const bool section : {false, true})
        for (std::size_t t = 0; t < v.topics.size(); ++t) {
            const held_topic& topic = v.topics[t];
            if (found.section[t] == section || topics.find(topic.name) != static_cast<int>(t)) continue;
            if (section && topic.name.find(']') != std::string_view::npos) continue;  // would read as another
            std::string lines = lines_to_add(topic, found.key[t], eol);
            if (lines.empty()) continue;
            if (section) lines.insert(0, std::string("[").append(topic.name).append("]").append(eol));
            const std::size_t at = section ? data : found.place[t];
            const bool first_here = std::none_of(out.begin(), out.end(), [&](const merge_edit& e) { return e.at == at; });
            if (at > 0 && text[at - 1] != '\n' && first_here) lines.insert(0, eol);
            out.push_back({at, at, std::move(lines)});
        }
    return out;
}

std::vector<merge_edit> merge_plan(std::string_view text, const merge_values& v) {
    found_topics found;
    std::vector<merge_edit> edits = replacements(text, v, found);
    std::vector<merge_edit> added = additions(text, v, found);
    edits.insert(edits.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    // Additions go after a replaced value at the same place, and in the
    // order made.
    std::stable_sort(edits.begin(), edits.end(), [](const merge_edit& a, const merge_edit& b) { return a.at < b.at; });
    return edits;
}

// Each stretch between the edits moves once: those that move left in
// order, those that move right in reverse, then the new bytes into the
// gaps.  No stretch lands on one not yet moved, as the stretches keep
// their order, so a Save touches no fresh pages for the text.
void apply_in_place(std::string& text, const std::vector<merge_edit>& edits) {
    const std::size_t old = text.size(), n = edits.size();
    // shift[i]: how far stretch i (from the end of edit i - 1 to the start
    // of edit i) moves.
    std::vector<std::ptrdiff_t> shift(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
        shift[i + 1] = shift[i] + static_cast<std::ptrdiff_t>(edits[i].text.size()) -
                       static_cast<std::ptrdiff_t>(edits[i].until - edits[i].at);
    const std::size_t size = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(old) + shift[n]);
    if (size > old) text.resize(size);
    char* const b = text.data();
    const auto move = [&](std::size_t i) {
        const std::size_t from = i ? edits[i - 1].until : 0, to = i < n ? edits[i].at : old;
        std::memmove(b + static_cast<std::ptrdiff_t>(from) + shift[i], b + from, to - from);
    };
    for (std::size_t i = 0; i <= n; ++i)
        if (shift[i] < 0) move(i);
    for (std::size_t i = n + 1; i-- > 0;)
        if (shift[i] > 0) move(i);
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(b + static_cast<std::ptrdiff_t>(edits[i].at) + shift[i], edits[i].text.data(), edits[i].text.size());
    text.resize(size);
}

std::string merged(std::string_view text, const merge_values& v) {
    const std::vector<merge_edit> edits = merge_plan(text, v);
    std::string out;
    std::size_t grows = 0;
    for (const merge_edit& e : edits) grows += e.text.size();
    out.reserve(text.size() + grows);
    out.assign(text);
    apply_in_place(out, edits);
    return out;
}

}  // namespace ini_text
