#include "iniedit.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "fixed_text.h"
#include "wholefile.h"

namespace {

constexpr const char* temp_name = "tiniedit.tmp";
constexpr char ctrl_z = 26;

std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A name or value from the caller is one line of the file: it stops at the
// first character that would end or cut that line when read back (a line
// feed, a carriage return, a Ctrl-Z, which would lose the rest of the file).
std::string_view one_line(const char* s) {
    const std::string_view t = text(s);
    return t.substr(0, t.find_first_of("\n\r\x1a"));
}

// How a line of INI text reads; a line may be both a topic line and a key
// line, and each reader decides what that means.  A topic line's first
// character after spaces and tabs is "["; its name runs from there to the
// first "]" behind it, or to the end of the line.  A "[" further on (in a
// comment, in a value) makes no topic line: the game, like every INI
// reader, sees none there.
bool topic_line(std::string_view line, std::string_view& name) {
    const std::size_t open = line.find_first_not_of(" \t");
    if (open == std::string_view::npos || line[open] != '[') return false;
    const std::size_t close = line.find(']', open + 1);
    name = close == std::string_view::npos ? line.substr(open + 1) : line.substr(open + 1, close - open - 1);
    return true;
}

// A file's first line without the UTF-8 byte-order mark an editor may put
// in front of it.
std::string_view without_bom(std::string_view line) {
    return line.substr(0, 3) == "\xEF\xBB\xBF" ? line.substr(3) : line;
}

// A key line holds a "="; the name is all in front of the first one, the
// value all behind it.
bool key_line(std::string_view line, std::string_view& name, std::string_view& value) {
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return false;
    name = line.substr(0, eq);
    value = line.substr(eq + 1);
    return true;
}

// Whether a stored name equals `s` in full, stopping at the first byte
// that differs: lookups run for the lines of big files.
bool same_name(const char* stored, std::string_view s) {
    if (s.size() >= ini::name_cap) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (stored[i] != s[i] || stored[i] == '\0') return false;
    return stored[s.size()] == '\0';
}

// The index of the last entry of `table` named `name`, or -1: a later
// topic or key of the same name hides an earlier one.
template <class Rec>
int16_t last_named(std::span<const Rec> table, std::string_view name) {
    int16_t found = -1;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (same_name(table[i].name, name)) found = static_cast<int16_t>(i);
    return found;
}

// The store's topics by name, for readers that look one up on every topic
// line of a long file.  Answers as ini::seek_topic does: the last topic of
// that name, or -1.
class topic_index {
public:
    explicit topic_index(const ini& s) : store(s) {
        for (int16_t& x : slot) x = -1;
        const auto tops = s.topics();
        for (std::size_t t = 0; t < tops.size(); ++t)
            slot[probe(tops[t].name)] = static_cast<int16_t>(t);  // a later one of the same name replaces it
    }
    int16_t find(std::string_view name) const {
        if (name.size() >= ini::name_cap) return -1;
        return slot[probe(name)];
    }

private:
    static constexpr std::size_t slots = 256;  // over three times the topics: short probes

    // The slot holding `name`, or the empty slot where it would go.
    std::size_t probe(std::string_view name) const {
        std::uint32_t h = 2166136261u;
        for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        for (std::size_t i = h % slots;; i = (i + 1) % slots)
            if (slot[i] < 0 || same_name(store.topic[slot[i]].name, name)) return i;
    }

    const ini& store;
    int16_t slot[slots];
};

}  // namespace

// ---------------------------------------------------------------- lookups

int16_t ini::seek_topic(const char* name) const { return name ? last_named(topics(), name) : -1; }

int16_t ini::seek_key(const char* top, const char* name) const { return seek_key(seek_topic(top), name); }

int16_t ini::seek_key(int top, const char* name) const {
    if (!name || top < 0 || static_cast<std::size_t>(top) >= topics().size()) return -1;
    return last_named(topic[top].keys(), name);
}

// ---------------------------------------------------------------- in memory

ini::ini(const char* name) : topics_number(-1), fname{}, topic{} {
    copy_cut(fname, text(name));
    for (topic_rec& t : topic) {
        t.keys_number = -1;
        for (key_rec& k : t.key) copy_cut(k.value, "test");
    }
}

void ini::assign(const char* name) { copy_cut(fname, text(name)); }

void ini::addtopic(const char* name) { add_topic(one_line(name)); }

void ini::addkey(const char* top, const char* name, const char* value) {
    add_key(seek_topic(top), one_line(name), one_line(value));
}

// The index of the new topic, or -1 when the table is full.
int ini::add_topic(std::string_view name) {
    if (topics_number + 1 >= max_topics) return -1;
    ++topics_number;
    copy_cut(topic[topics_number].name, name);
    topic[topics_number].keys_number = -1;
    return topics_number;
}

void ini::add_key(int top, std::string_view name, std::string_view value) {
    if (top < 0 || topic[top].keys_number + 1 >= max_keys) return;
    key_rec& k = topic[top].key[++topic[top].keys_number];
    copy_cut(k.name, name);
    copy_cut(k.value, value);
    k.changed = false;
}

void ini::changekey(const char* top, const char* name, const char* value) {
    changekey(seek_topic(top), name, value);
}

void ini::changekey(int top, const char* name, const char* value) {
    const int k = seek_key(top, name);
    if (k < 0) return;
    copy_cut(topic[top].key[k].value, one_line(value));
    topic[top].key[k].changed = true;
}

std::string_view ini::getkey(const char* top, const char* name) const { return getkey(seek_topic(top), name); }

// By index the key is looked up in the last topic of the same name, as the
// name-based lookup does, and read from topic `top` at that position.
std::string_view ini::getkey(int top, const char* name) const {
    const bool known = top >= 0 && static_cast<std::size_t>(top) < topics().size();
    const int k = known ? seek_key(topic[top].name, name) : -1;
    return k < 0 ? "n/a" : topic[top].key[k].value;
}

void ini::clear_changed() {
    for (topic_rec& t : topic)
        for (key_rec& k : t.key) k.changed = false;
}

bool ini::unsaved() const {
    if (from_other) return true;
    for (const topic_rec& t : topics())
        for (const key_rec& k : t.keys())
            if (k.changed) return true;
    return false;
}

std::vector<ini::unsaved_value> ini::unsaved_values() const {
    std::vector<unsaved_value> out;
    const auto tops = topics();
    for (std::size_t t = 0; t < tops.size(); ++t) {
        if (seek_topic(tops[t].name) != static_cast<int>(t)) continue;
        const auto keys = tops[t].keys();
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (set_by_user(keys[k]) && seek_key(static_cast<int>(t), keys[k].name) == static_cast<int>(k))
                out.push_back({tops[t].name, keys[k].name, keys[k].value});
    }
    return out;
}

// What every public call leaves true of the tables: counts within them, and
// every name and value ending inside its field.
void ini::check_tables() const {
    assert(topics_number >= -1 && topics_number < max_topics);
    for (const topic_rec& t : topics()) {
        assert(t.keys_number >= -1 && t.keys_number < max_keys);
        assert(std::memchr(t.name, '\0', name_cap));
        for ([[maybe_unused]] const key_rec& k : t.keys())
            assert(std::memchr(k.name, '\0', name_cap) && std::memchr(k.value, '\0', value_cap));
    }
    assert(kept_state != kept_as::bytes || kept_name[0] != '\0');
}

void ini::fail(int e, const char* file) {
    last_error = e;
    last_error_file = file;
}

void ini::succeeded() {
    last_error = 0;
    last_error_file.clear();
}

// ---------------------------------------------------------------- reading

namespace {

// The first `c` in t[from, end), or `end`: memchr, as it runs over every
// byte of a big file.
std::size_t find_byte(std::string_view t, char c, std::size_t from, std::size_t end) {
    const void* p = std::memchr(t.data() + from, c, end - from);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - t.data()) : end;
}

// Where the data of a text end: at its first Ctrl-Z, or its end.
std::size_t data_end(std::string_view t) { return find_byte(t, ctrl_z, 0, t.size()); }

// From the line starting at `from`, the start of the first line before
// `end` that may be a topic line (its first byte other than blanks and CRs
// is "["), or `end`.  Looks only at the "[" bytes and the blanks in front
// of them, so that long stretches outside the held topics cost little.
std::size_t next_topic_candidate(std::string_view t, std::size_t from, std::size_t end) {
    for (std::size_t bracket; from < end && (bracket = find_byte(t, '[', from, end)) < end;) {
        std::size_t at = bracket;
        while (at > from && (t[at - 1] == ' ' || t[at - 1] == '\t' || t[at - 1] == '\r')) --at;
        if (at == from || t[at - 1] == '\n') return at;
        from = find_byte(t, '\n', bracket, end) + 1;
    }
    return end;
}

// The held topic or key a line of a values file is about, the same for
// every reader: a topic line selects the held topic it names (or none),
// even with a "="; under a held topic a key line names one of its keys.
struct values_line {
    bool topic = false;  // a topic line
    bool key = false;    // a key line under a held topic
    int held_key = -1;   // the held key it names
    std::string_view name, value;
};

values_line take_line(const ini& store, const topic_index& topics, std::string_view line, int& cur) {
    values_line m;
    if (topic_line(line, m.name)) {
        m.topic = true;
        cur = topics.find(m.name);
    } else if (cur >= 0 && key_line(line, m.name, m.value)) {
        m.key = true;
        m.held_key = last_named(store.topic[cur].keys(), m.name);
    }
    return m;
}

// One line of INI text, as walk() hands it on: `seen` as the reading rules
// take it (every CR dropped, the first line without a byte-order mark), and
// where its bytes lie: from `begin` to `end` (before its LF and the CRs in
// front of that), its line end up to `next`.
struct text_line {
    std::string_view seen;
    std::size_t begin, end, next;
};

// The one reading loop of the store, in the shape of inih's parser: every
// line of `text` up to its first Ctrl-Z (which ends the data: what follows
// is neither read nor changed) goes in order to v.line().  While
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

}  // namespace

// Builds the store from the lines of the template.  A line that is both a
// topic line and a key line opens a topic and adds a key to it.  Topics and
// keys beyond the tables are skipped, a skipped topic's keys with it.
struct ini::template_reader {
    ini& s;
    int cur = -1;

    bool outside() const { return cur < 0; }
    void line(const text_line& l) {
        std::string_view name, value;
        if (topic_line(l.seen, name)) cur = s.add_topic(name);
        if (cur >= 0 && key_line(l.seen, name, value)) s.add_key(cur, name, value);
    }
};

// Sets the values of the held keys a values file names; with `keep_set`
// the keys the user set keep theirs.
struct ini::values_reader {
    ini& s;
    const topic_index topics;
    bool keep_set;
    int cur = -1;

    bool outside() const { return cur < 0; }
    void line(const text_line& l) {
        const values_line m = take_line(s, topics, l.seen, cur);
        if (m.held_key < 0) return;
        key_rec& k = s.topic[cur].key[m.held_key];
        if (!keep_set || !s.set_by_user(k)) copy_cut(k.value, m.value);
    }
};

void ini::load_template(std::string_view t) {
    topics_number = -1;
    template_reader r{*this};
    walk(t, r);
    check_tables();
}

// Every value the file gives is taken, and no key counts as changed; with
// `keep_set`, the keys the user set keep their values and stay set.
void ini::load_values(std::string_view t, bool keep_set) {
    if (!keep_set) clear_changed();
    values_reader r{*this, topic_index(*this), keep_set};
    walk(t, r);
    check_tables();
}

// fname's bytes, or the failure noted.
bool ini::read_whole(std::string& bytes) {
    file_reader f;
    if (!f.open(fname) || !f.read_all(bytes)) {
        fail(f.error(), fname);
        return false;
    }
    return true;
}

// The file layer and the store take memory for a file's bytes; when none is
// left that arrives as std::bad_alloc, which stops here.
template <class F>
bool ini::guarded(F body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        last_error = file_error::out_of_memory;
        // The store's own file: its name (at most 12 characters) fits the
        // string's inline buffer, which assigning never gives up, so this
        // takes no memory.
        last_error_file.assign(fname);
        return false;
    }
}

bool ini::read_file() {
    return guarded([this] {
        std::string bytes;
        if (!read_whole(bytes)) {
            topics_number = -1;  // an unreadable template is an empty one
            return false;
        }
        load_template(bytes);
        succeeded();
        return true;
    });
}

// Reads fname whole as the file the store keeps and takes in its values
// (with `keep_set` the user's keep theirs).  Until the whole file is read it
// is kept as unreadable, so that a Save looks at it again instead of
// merging the template's values into it.
bool ini::take_in(bool keep_set) {
    copy_cut(kept_name, fname);
    kept_state = kept_as::unreadable;
    kept.clear();
    std::string bytes;
    if (!read_whole(bytes)) {
        if (error_is_missing(last_error)) kept_state = kept_as::missing;
        return false;
    }
    load_values(bytes, keep_set);
    kept = std::move(bytes);
    kept_state = kept_as::bytes;
    return true;
}

bool ini::readkey() {
    return guarded([this] {
        if (kept_name[0] == '\0' || std::strcmp(kept_name, fname) == 0) {
            if (!take_in(false)) return false;
            from_other = false;
        } else {
            std::string bytes;
            if (!read_whole(bytes)) return false;
            load_values(bytes, false);
            from_other = true;
        }
        succeeded();
        return true;
    });
}

void ini::read_text(std::string_view t) {
    guarded([&] {
        load_template(t);
        return true;
    });
}

// Values from text match no file, so every key is the user's choice
// ("Load Defult" with the built-in template), as after reading def.ini.
void ini::readkey_text(std::string_view t) {
    guarded([&] {
        load_values(t, false);
        from_other = true;
        return true;
    });
}

// ---------------------------------------------------------------- merging

// The whole store as a new file, CR LF after every line.
std::string ini::whole_store() const {
    std::string out;
    for (const topic_rec& t : topics()) {
        out.append("[").append(t.name).append("]\r\n");
        for (const key_rec& k : t.keys()) out.append(k.name).append("=").append(k.value).append("\r\n");
    }
    return out;
}

namespace {

// One change the merge makes: the bytes [at, until) of the file become
// `text` (a new value, or added lines where at == until).
struct merge_edit {
    std::size_t at, until;
    std::string text;
};

// The edits that merge the store into `file`, in the order of the file.
std::vector<merge_edit> merge_plan(std::string_view file, const ini& s) {
    constexpr int max_topics = ini::max_topics, max_keys = ini::max_keys;
    const auto tops = s.topics();
    // A key the user set can only be added where it would read back as
    // itself: not for a topic or key hidden behind a later one of the same
    // name, and not when its name would make a topic line.
    bool wanted[max_topics][max_keys] = {};
    for (std::size_t t = 0; t < tops.size(); ++t) {
        if (s.seek_topic(tops[t].name) != static_cast<int>(t)) continue;
        const auto keys = tops[t].keys();
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::string_view name;
            wanted[t][k] = keys[k].changed && s.seek_key(static_cast<int>(t), keys[k].name) == static_cast<int>(k) &&
                           !topic_line(keys[k].name, name);
        }
    }

    // One walk over the file: the value spans to replace, and for each held
    // topic whether the file has a section of it, where its keys would go,
    // and which of them it has.
    struct planner {
        const ini& s;
        std::string_view file;
        const topic_index topics;
        std::vector<merge_edit> edits;
        bool section_seen[max_topics] = {};
        std::size_t place[max_topics] = {};
        bool key_seen[max_topics][max_keys] = {};
        int cur = -1;

        bool outside() const { return cur < 0; }
        void line(const text_line& l) {
            const values_line m = take_line(s, topics, l.seen, cur);
            if (cur < 0 || !(m.topic || m.key)) return;
            section_seen[cur] = true;
            place[cur] = l.next;
            if (m.held_key < 0) return;
            key_seen[cur][m.held_key] = true;
            const ini::key_rec& k = s.topic[cur].key[m.held_key];
            // What the store reads of the value ends at a NUL byte, as the
            // game's reading does: the bytes behind it are kept, not lost to
            // a value that reads the same.  A value too long for the store
            // stays whole unless the user gave it another.
            const std::string_view read = m.value.substr(0, m.value.find('\0'));
            const bool cut =
                !k.changed && read.size() > ini::value_cap - 1 && read.substr(0, ini::value_cap - 1) == k.value;
            if (s.set_by_user(k) && read != k.value && !cut) edits.push_back({file.find('=', l.begin) + 1, l.end, k.value});
        }
    } p{s, file, topic_index(s), {}};
    walk(file, p);

    // The added lines end as the first line of the data does.
    const std::size_t data = data_end(file), first_lf = file.substr(0, data).find('\n');
    const char* const eol = first_lf == std::string_view::npos || (first_lf > 0 && file[first_lf - 1] == '\r') ? "\r\n" : "\n";
    // The keys a topic lacks: into its last section, or a section of its
    // own at the end of the data (not for a name with a "]", which would
    // read as another).  A line without an end before them gets one.
    const std::size_t replaced = p.edits.size();
    for (const bool section : {false, true})
        for (std::size_t t = 0; t < tops.size(); ++t) {
            if (p.section_seen[t] == section || (section && std::strchr(tops[t].name, ']'))) continue;
            std::string lines;
            const auto keys = tops[t].keys();
            for (std::size_t k = 0; k < keys.size(); ++k)
                if (wanted[t][k] && !p.key_seen[t][k])
                    lines.append(keys[k].name).append("=").append(keys[k].value).append(eol);
            if (lines.empty()) continue;
            if (section) lines.insert(0, std::string("[") + tops[t].name + "]" + eol);
            const std::size_t at = section ? data : p.place[t];
            const bool first_here = std::none_of(p.edits.begin() + static_cast<std::ptrdiff_t>(replaced), p.edits.end(),
                                                 [&](const merge_edit& e) { return e.at == at; });
            if (at > 0 && file[at - 1] != '\n' && first_here) lines.insert(0, eol);
            p.edits.push_back({at, at, std::move(lines)});
        }
    // Additions go after a replaced value at the same place, and in the
    // order made.
    std::stable_sort(p.edits.begin(), p.edits.end(), [](const merge_edit& a, const merge_edit& b) { return a.at < b.at; });
    return std::move(p.edits);
}

// Applies edits made for `text` to it where it lies, moving each stretch
// between them once: those that move left in order, those that move right
// in reverse, then the new bytes into the gaps.  No stretch lands on one
// not yet moved, as the stretches keep their order.  Within the string's
// room no memory is taken, so a Save touches no fresh pages for the text.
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

}  // namespace

std::string merged(std::string_view file, const ini& store) {
    const std::vector<merge_edit> edits = merge_plan(file, store);
    std::string out;
    std::size_t grows = 0;
    for (const merge_edit& e : edits) grows += e.text.size();
    out.reserve(file.size() + grows);
    out.assign(file);
    apply_in_place(out, edits);
    return out;
}

// ---------------------------------------------------------------- saving

// Save, in its steps: begin (the temporary, and with it the folder, is
// ours, and the file is held), the new text from the bytes kept, written
// and synced, then the replace with its one look at the file (refusing one
// that is not as the store last saw it), and the kept bytes brought up to
// what was written.
bool ini::write_file(operat op) {
    if (op != over && op != app) {
        fail(file_error::bad_request, fname);
        return false;
    }
    return guarded([&] {
        replace_file out;  // gone, with its temporary, however this ends
        if (!out.begin(fname, temp_name)) return failed_save(out);
        std::string fresh;
        std::vector<merge_edit> edits;
        std::string* base = &fresh;  // the bytes merged into, edited where they lie once saved
        const step made = op == over ? step::whole : new_text(out, fresh, base);
        if (made == step::changed) return refuse_changed(out);
        if (made == step::failed) return failed_save(out);
        if (made == step::whole) fresh = whole_store();
        if (made == step::merge) edits = merge_plan(*base, *this);
        // Straight from the bytes and the edits: no copy of the whole text.
        std::size_t from = 0;
        for (const merge_edit& e : edits) {
            out.write(std::string_view(*base).substr(from, e.at - from));
            out.write(e.text);
            from = e.until;
        }
        out.write(std::string_view(*base).substr(from));
        if (!out.commit()) return out.error() == file_error::changed_on_disk ? refuse_changed(out) : failed_save(out);
        apply_in_place(*base, edits);
        if (base != &kept) kept = std::move(*base);
        copy_cut(kept_name, fname);
        kept_state = kept_as::bytes;
        clear_changed();
        from_other = false;
        check_tables();
        succeeded();
        return true;
    });
}

// Save step: what to write, a merge into the bytes the store keeps of the
// file, or the whole store when there is none.  Nothing of the file is read
// now: the replace looks at it once, after the temporary is written.  A
// file that appeared, or went, or that the store could not read whole, is
// refused at once; one the store keeps nothing of (it read another) is read
// now and taken as it is.
ini::step ini::new_text(replace_file& out, std::string& fresh, std::string*& base) {
    const bool known = kept_state != kept_as::none && std::strcmp(kept_name, fname) == 0;
    if (known && (kept_state == kept_as::unreadable || (kept_state == kept_as::bytes) != out.existed()))
        return step::changed;
    if (!out.existed()) {
        // None there since begin() looked: the replace makes sure of it.
        out.expect_target({});
        return step::whole;
    }
    if (!known && !out.read_target(fresh)) return step::failed;
    base = known ? &kept : &fresh;
    out.expect_target(*base);
    return step::merge;
}
bool ini::failed_save(const replace_file& out) {
    fail(out.error(), out.failed_file().c_str());
    return false;
}

// The file is not as the store last saw it: nothing is written, and the
// store takes in the file as it now is (gone included), so that the screens
// show its values and the next Save puts only the user's edits into it.
bool ini::refuse_changed(replace_file& out) {
    out.abandon();
    take_in(true);
    fail(file_error::changed_on_disk, fname);
    return false;
}
