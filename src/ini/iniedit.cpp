#include "iniedit.h"

#include <cstring>
#include <new>

namespace {

constexpr const char* temp_name = "tiniedit.tmp";
// Where the values came from when they were read from text held in memory:
// a name no file of the store's has (a line feed would end it).
constexpr const char* no_file = "\n";

// Copies at most cap - 1 characters and the terminator: a text too long
// for its field is cut, never written past it.
void copy_cut(char* dst, std::size_t cap, std::string_view s) {
    const std::size_t n = s.size() < cap - 1 ? s.size() : cap - 1;
    if (n) std::memcpy(dst, s.data(), n);
    dst[n] = '\0';
}

std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A name or value from the caller is one line of the file: it stops at the
// first character that would end or cut that line when read back (a line
// feed, a carriage return, a Ctrl-Z, which would lose the rest of the file).
std::string_view one_line(const char* s) {
    const std::string_view t = text(s);
    return t.substr(0, t.find_first_of("\n\r\x1a"));
}

// How one line of the INI text format reads.  A line may be both a topic
// line and a key line; each reader decides what that means, and asks only
// what it needs (most lines of a big file need only the first question).

// A topic line is one whose first character after any spaces and tabs is
// "[" (on the first line of a file after a UTF-8 byte-order mark, which
// the readers take off that line first); its name runs from there to the
// first "]" behind it, or to the end of the line when there is none.  A "["
// further on (in a comment, in a value) makes no topic line: the game, like
// every INI reader, sees none there.
bool topic_line(std::string_view line, std::string_view& name) {
    const std::size_t open = line.find_first_not_of(" \t");
    if (open == std::string_view::npos || line[open] != '[') return false;
    const std::size_t close = line.find(']', open + 1);
    name = close == std::string_view::npos ? line.substr(open + 1) : line.substr(open + 1, close - open - 1);
    return true;
}

// The first line of a file without the UTF-8 byte-order mark an editor may
// have put in front of it: the mark is no text of the line.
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

// The index of the last key of `t` named `name`, or -1.
int16_t last_key(const ini::topic_rec& t, std::string_view name) {
    const auto keys = t.keys();
    int16_t found = -1;
    for (std::size_t k = 0; k < keys.size(); ++k)
        if (same_name(keys[k].name, name)) found = static_cast<int16_t>(k);
    return found;
}

// The store's topics by name, for readers that look one up on every topic
// line of a long file.  Answers as ini::find_topic does: the last topic of
// that name, or -1.
class topic_index {
public:
    explicit topic_index(const ini& s) : store(s) {
        for (int16_t& x : slot) x = -1;
        const auto held = s.topics();
        for (std::size_t t = 0; t < held.size(); ++t)
            slot[probe(held[t].name)] = static_cast<int16_t>(t);  // a later one of the same name replaces it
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

// For text_file::next_run: a topic line that selects no held topic leaves
// the reader where it was, outside every held topic.
bool selects_nothing(const void* index, std::string_view line) {
    std::string_view name;
    return topic_line(line, name) && static_cast<const topic_index*>(index)->find(name) < 0;
}

}  // namespace

// ---------------------------------------------------------------- lookups

int16_t ini::find_topic(std::string_view name) const {
    int16_t found = -1;
    const auto held = topics();
    for (std::size_t t = 0; t < held.size(); ++t)
        if (same_name(held[t].name, name)) found = static_cast<int16_t>(t);
    return found;
}

int16_t ini::find_key(int top, std::string_view name) const {
    if (top < 0 || static_cast<std::size_t>(top) >= topics().size()) return -1;
    return last_key(topic[top], name);
}

int16_t ini::seek_topic(const char* name) const {
    return name ? find_topic(name) : -1;
}

int16_t ini::seek_key(const char* top, const char* name) const {
    return name ? find_key(seek_topic(top), name) : -1;
}

int16_t ini::seek_key(int top, const char* name) const {
    return name ? find_key(top, name) : -1;
}

// ---------------------------------------------------------------- in memory

ini::ini(const char* name) : topics_number(-1), fname{}, topic{} {
    copy_cut(fname, fname_cap, text(name));
    for (topic_rec& t : topic) {
        t.keys_number = -1;
        for (key_rec& k : t.key) {
            copy_cut(k.value, value_cap, "test");
            k.changed = false;
        }
    }
}

void ini::assign(const char* name) { copy_cut(fname, fname_cap, text(name)); }

void ini::addtopic(const char* name) {
    if (topics_number + 1 >= max_topics) return;
    ++topics_number;
    copy_cut(topic[topics_number].name, name_cap, one_line(name));
    topic[topics_number].keys_number = -1;
    ++layout;
}

void ini::addkey(const char* top, const char* name, const char* value) {
    const int t = seek_topic(top);
    if (t < 0 || topic[t].keys_number + 1 >= max_keys) return;
    key_rec& k = topic[t].key[++topic[t].keys_number];
    copy_cut(k.name, name_cap, one_line(name));
    copy_cut(k.value, value_cap, one_line(value));
    k.changed = false;
    ++layout;
}

void ini::changekey(const char* top, const char* name, const char* value) {
    changekey(seek_topic(top), name, value);
}

void ini::changekey(int top, const char* name, const char* value) {
    const int k = seek_key(top, name);
    if (k < 0) return;
    copy_cut(topic[top].key[k].value, value_cap, one_line(value));
    topic[top].key[k].changed = true;
}

std::string_view ini::getkey(const char* top, const char* name) const {
    const int t = seek_topic(top);
    const int k = t < 0 ? -1 : seek_key(t, name);
    return k < 0 ? "n/a" : topic[t].key[k].value;
}

// By index the key is looked up in the last topic of the same name, as the
// name-based lookup does, and read from topic `top` at that position.
std::string_view ini::getkey(int top, const char* name) const {
    const bool held = top >= 0 && static_cast<std::size_t>(top) < topics().size();
    const int k = held ? seek_key(topic[top].name, name) : -1;
    return k < 0 ? "n/a" : topic[top].key[k].value;
}

void ini::clear_changed() {
    for (topic_rec& t : topic)
        for (key_rec& k : t.key) k.changed = false;
}

// ---------------------------------------------------------------- records

// The record of the values file `name`, if the store has one.
ini::file_record* ini::record_of(const char* name) {
    for (int i = 0; i < records_used; ++i)
        if (std::strcmp(records[i].name, name) == 0) return &records[i];
    return nullptr;
}

// A record for `name`, made afresh; when the table is full the oldest goes.
ini::file_record& ini::new_record(const char* name) {
    file_record* r = record_of(name);
    if (!r) {
        if (records_used == max_records) {
            for (int i = 1; i < max_records; ++i) records[i - 1] = records[i];
            --records_used;
        }
        r = &records[records_used++];
    }
    *r = file_record{};
    copy_cut(r->name, fname_cap, name);
    return *r;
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

// The held topic or key a line of a values file is about.
struct values_line {
    bool counted = false;  // a topic line of a held topic, or a key line under one
    int key = -1;          // the held key of a key line
    std::string_view name, value;
};

// Takes one line of a values file for the tally: a topic line selects the
// held topic it names (or none), a key line under a held topic is counted.
// Every reader of a values file sees lines this one way.
template <class Tally>
values_line take_line(const ini& store, const topic_index& topics, std::string_view line, int& cur,
                      Tally& tally) {
    values_line m;
    if (topic_line(line, m.name)) {
        cur = topics.find(m.name);
        if (cur >= 0) {
            m.counted = true;
            ++tally.sections[cur];
            tally.last_keys[cur] = 0;
        }
    } else if (cur >= 0 && key_line(line, m.name, m.value)) {
        m.counted = true;
        ++tally.last_keys[cur];
        m.key = last_key(store.topic[cur], m.name);
        if (m.key >= 0) tally.key_seen[cur][m.key] = true;
    }
    return m;
}

// The file being written, read back line by line as it is written: its
// tally is what a later reading of it will see, keys added included.
template <class Tally>
struct written_file {
    written_file(const ini& s, const topic_index& i, Tally& t) : store(s), index(i), tally(t) {}

    const ini& store;
    const topic_index& index;
    Tally& tally;
    int cur = -1;
    bool first = true;
    std::string text;  // the line being put together

    void line(std::string_view l) {
        take_line(store, index, first ? without_bom(l) : l, cur, tally);
        first = false;
    }
};

// Writes the key line name=value, with its line end unless `end` is false,
// and reads it back into `back`.
template <class Back>
void emit_key_line(replace_file& out, Back& back, std::string_view name, std::string_view value, bool end = true) {
    back.text.assign(name);
    back.text += '=';
    back.text += value;
    out.write(back.text);
    if (end) out.end_line();
    back.line(back.text);
}

// Writes the topic line of a held topic's `name` and reads it back into
// `back`.
template <class Back>
void emit_topic_line(replace_file& out, Back& back, const char* name) {
    char line[ini::name_cap + 2];
    const std::size_t n = std::strlen(name);  // below name_cap: a stored name
    line[0] = '[';
    std::memcpy(line + 1, name, n);
    line[n + 1] = ']';
    const std::string_view text(line, n + 2);
    out.write_line(text);
    back.line(text);
}

// The codes of the store's own refusals: the program's, not the system's,
// whose numbers mean other things on each platform.
int out_of_memory() { return file_error::out_of_memory; }
int bad_request() { return file_error::bad_request; }
int read_failed() { return file_error::read_failed; }

}  // namespace

// The one reading loop of the store, in the shape of inih's parser: every
// line of ini_file goes, in order, to the visitor's line(seen, raw, last):
// `seen` as the reading rules take it (the first line without the
// byte-order mark an editor may put in front of it), `raw` as it stands in
// the file, `last` when no line feed ended it.  Where the visitor names a
// topic index in skippable() (it stands outside every held topic), the
// stretches of lines that change nothing for it, up to the next topic line
// of a held topic, go whole to its run() instead, as the reader holds them.
// Whether the text was read to its end; if not, ini_file tells why.
template <class Visitor>
bool ini::walk(Visitor& v) {
    std::string_view line;
    text_file::got g;
    for (bool first = true;; first = false) {
        if (const void* index = v.skippable(); index && ini_file.next_run(line, selects_nothing, index)) {
            v.run(line);
            continue;
        }
        g = ini_file.next(line);
        if (g != text_file::got::line && g != text_file::got::last_line) break;
        v.line(first ? without_bom(line) : line, line, g == text_file::got::last_line);
    }
    return g == text_file::got::end;
}

// Builds the store from the lines of the template.  A line that is both a
// topic line and a key line opens a topic and then adds a key to it.
// Topics and keys beyond the tables are skipped, the keys of a skipped
// topic with it.
struct ini::template_reader {
    ini& s;
    int cur = -1;

    const void* skippable() const { return nullptr; }
    void run(std::string_view) {}
    void line(std::string_view l, std::string_view, bool) {
        std::string_view name, value;
        if (topic_line(l, name)) {
            cur = -1;
            if (s.topics_number + 1 < max_topics) {
                cur = ++s.topics_number;
                copy_cut(s.topic[cur].name, name_cap, name);
                s.topic[cur].keys_number = -1;
            }
        }
        if (cur >= 0 && s.topic[cur].keys_number + 1 < max_keys && key_line(l, name, value)) {
            key_rec& k = s.topic[cur].key[++s.topic[cur].keys_number];
            copy_cut(k.name, name_cap, name);
            copy_cut(k.value, value_cap, value);
            k.changed = false;
        }
    }
};

// Reads a values file into its tally: with `load` the values of the keys
// the store holds are set too (a topic line only selects a topic, even when
// it also holds a "="), and with `keep_set` the keys the user set keep theirs.
struct ini::values_reader {
    enum how { tally_only, load, load_keeping_set };

    values_reader(ini& store, file_tally& t, how h) : s(store), topics(store), tally(t), mode(h) { tally = {}; }

    ini& s;
    const topic_index topics;
    file_tally& tally;
    how mode;
    int cur = -1;

    const void* skippable() const { return cur < 0 ? &topics : nullptr; }
    void run(std::string_view) {}
    void line(std::string_view l, std::string_view, bool) {
        const values_line m = take_line(s, topics, l, cur, tally);
        if (m.key < 0 || mode == tally_only) return;
        key_rec& k = s.topic[cur].key[m.key];
        if (mode == load || !s.set_by_user(k)) copy_cut(k.value, value_cap, m.value);
    }
};

// After a walk of ini_file: the result noted, the file closed.
bool ini::finish_reading(bool whole) {
    if (whole) succeeded();
    else fail(ini_file.error(), fname);
    ini_file.close();
    return whole;
}

bool ini::load_template() {
    ++layout;
    topics_number = -1;
    template_reader r{*this};
    return finish_reading(walk(r));
}

// Sets the values of the keys the store holds and tallies the lines in
// `tally`.  With `keep_set`, the keys the user set keep their values (and
// stay set); otherwise every value the file gives is taken, and no key
// counts as changed.
bool ini::load_values(file_tally* tally, bool keep_set) {
    if (!keep_set) clear_changed();
    file_tally unused;
    values_reader r(*this, tally ? *tally : unused, keep_set ? values_reader::load_keeping_set : values_reader::load);
    return finish_reading(walk(r));
}

// The file layer takes memory for its buffers and for the longest line of a
// file; when none is left that arrives as std::bad_alloc, which stops here.
template <class F>
bool ini::guarded(F body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ini_file.close();
        last_error = out_of_memory();
        // The store's own file: its name (at most 12 characters) fits the
        // string's inline buffer, which assigning never gives up, so this
        // takes no memory.
        last_error_file.assign(fname);
        return false;
    }
}

bool ini::read_file() {
    return guarded([this] {
        if (!ini_file.open(fname)) {
            topics_number = -1;  // an unreadable template is an empty one
            ++layout;
            fail(ini_file.error(), fname);
            return false;
        }
        return load_template();
    });
}

// Remembers, under the file's name, what the file was when read (or what
// its failure to open means) and what its lines were.
bool ini::readkey() {
    return guarded([this] {
        file_record& rec = new_record(fname);
        const bool opened = ini_file.open(fname);
        const file_state seen = ini_file.state();
        // Until the file is read to its end the store holds only part of
        // its values (a read the system refused partway, memory running
        // out): recorded as unreadable, so that a Save looks at it again
        // instead of merging the template's values of the rest into it.
        rec.state = opened ? file_state{file_state::kind::unreadable} : seen;
        if (!opened) {
            fail(ini_file.error(), fname);
            return false;
        }
        if (!load_values(&rec.tally, false)) return false;
        rec.state = seen;
        rec.tally_known = true;
        rec.layout = layout;
        copy_cut(values_from, fname_cap, fname);
        return true;
    });
}

void ini::read_text(std::string_view t) {
    guarded([&] {
        ini_file.open_text(t);
        return load_template();
    });
}

// Values from text held in memory match no file, so every key is the
// user's choice ("Load Defult" with the built-in template), as after reading
// def.ini.
void ini::readkey_text(std::string_view t) {
    guarded([&] {
        ini_file.open_text(t);
        if (!load_values(nullptr, false)) return false;
        copy_cut(values_from, fname_cap, no_file);
        return true;
    });
}

// ---------------------------------------------------------------- writing

// The whole store as a new file; `tally` takes in each line written, as a
// reading of the new file would.
void ini::write_store(replace_file& out, file_tally& tally) const {
    const topic_index index(*this);
    tally = {};
    written_file<file_tally> back{*this, index, tally};
    for (const topic_rec& t : topics()) {
        emit_topic_line(out, back, t.name);
        for (const key_rec& k : t.keys()) emit_key_line(out, back, k.name, k.value);
    }
}

// Changed keys the file has no line for are added: to their topic's last
// section, right after its last key line (or its topic line), or, for a
// topic the file has no section of, in a section of their own at the end.
struct ini::addition_plan {
    bool any = false;
    bool wanted[max_topics][max_keys] = {};  // changed, and may be added

    // Whether topic t has a wanted key that `tally` saw no line for.
    bool lacking(const file_tally& tally, int t) const {
        for (int k = 0; k < max_keys; ++k)
            if (wanted[t][k] && !tally.key_seen[t][k]) return true;
        return false;
    }
};

// A changed key can only be added where it would read back as itself: not
// for a topic or key hidden behind a later one of the same name, and not
// when the text would make a line that reads as something else.
void ini::plan_additions(addition_plan& add) const {
    const auto held = topics();
    for (std::size_t t = 0; t < held.size(); ++t) {
        if (find_topic(held[t].name) != static_cast<int>(t)) continue;
        const auto keys = held[t].keys();
        for (std::size_t k = 0; k < keys.size(); ++k) {
            const key_rec& kr = keys[k];
            if (!kr.changed || find_key(static_cast<int>(t), kr.name) != static_cast<int>(k)) continue;
            // Blanks and a "[" in front of the name would make a topic line.
            std::string_view name;
            if (topic_line(kr.name, name)) continue;
            add.wanted[t][k] = add.any = true;
        }
    }
}

// What the store saw of the file when it last read or wrote it, if that is
// about the tables as they are now.
const ini::file_tally* ini::known_tally(const file_record* rec) const {
    return rec && rec->tally_known && rec->layout == layout ? &rec->tally : nullptr;
}

// The pass that writes: copies ini_file to `out`, giving the key lines of
// held topics and keys their stored values; every other line goes through
// as it was.  With `place`, the wanted keys a topic lacks go where it says.
// `read` is the tally of the file read; `back` reads the file written.
struct ini::merger {
    merger(const ini& store, replace_file& o, const addition_plan& a, const file_tally* p, file_tally& written)
        : s(store), out(o), add(a), place(p), topics(store), back(store, topics, written) {
        written = {};
    }

    const ini& s;
    replace_file& out;
    const addition_plan& add;
    const file_tally* place;
    const topic_index topics;
    written_file<file_tally> back;
    file_tally read{};
    int cur = -1;
    bool open_line = false;  // the last line written has no line end

    const void* skippable() const { return cur < 0 ? &topics : nullptr; }
    // Outside the held topics whole runs of lines go through as they are;
    // they read back as they read, as nothing in them counts.
    void run(std::string_view r) {
        out.write(r);
        open_line = false;
    }
    void line(std::string_view seen, std::string_view raw, bool last) {
        const values_line m = take_line(s, topics, seen, cur, read);
        open_line = last;
        if (const key_rec* k = replacement(m)) {
            emit_key_line(out, back, m.name, k->value, !open_line);
        } else {
            out.write(raw);
            if (!open_line) out.end_line();
            back.line(raw);
        }
        if (place && m.counted && ends_topic()) add_lacking_keys();
    }

    // The stored key a key line gets the value of.  A value too long for the
    // store comes back whole unless the store holds something else for it.
    const key_rec* replacement(const values_line& m) const {
        if (m.key < 0) return nullptr;
        const key_rec& k = s.topic[cur].key[m.key];
        const bool kept =
            !k.changed && m.value.size() > value_cap - 1 && m.value.substr(0, value_cap - 1) == k.value;
        return kept ? nullptr : &k;
    }
    // Whether the line just read is the last line of the current topic in
    // the file (its last section's last key line, or its topic line when
    // that section has none), with keys still to add to it.
    bool ends_topic() const {
        return read.sections[cur] == place->sections[cur] && read.last_keys[cur] == place->last_keys[cur] &&
               add.lacking(*place, cur);
    }
    void add_lacking_keys() {
        if (open_line) out.end_line();
        open_line = false;
        const auto keys = s.topic[cur].keys();
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (add.wanted[cur][k] && !place->key_seen[cur][k]) emit_key_line(out, back, keys[k].name, keys[k].value);
    }
};

// The wanted keys of topics the file has no section of, each topic in a
// section of its own at the end; `written` takes them in.
void ini::append_missing_topics(replace_file& out, const addition_plan& add, const file_tally& read,
                                file_tally& written, bool open_line) const {
    const topic_index index(*this);
    written_file<file_tally> back{*this, index, written};
    const auto held = topics();
    for (std::size_t t = 0; add.any && t < held.size(); ++t) {
        if (read.sections[t] > 0 || !add.lacking(read, static_cast<int>(t))) continue;
        // A "]" in the name would make the topic line read as another.
        if (std::strchr(held[t].name, ']')) continue;
        if (open_line) out.end_line();
        open_line = false;
        emit_topic_line(out, back, held[t].name);
        const auto keys = held[t].keys();
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (add.wanted[t][k] && !read.key_seen[t][k]) emit_key_line(out, back, keys[k].name, keys[k].value);
    }
}

// Merges the store into the file open in ini_file; `rec` is what the store
// knows of it, if anything.  On success `now` is the tally of the new file.
// One write: the places of keys to add inside sections come from what the
// store saw of the file, or when it knows nothing, from a first pass that
// only reads, through the same descriptor as the copy.
bool ini::merge(replace_file& out, const file_record* rec, file_tally& now) {
    addition_plan add;
    plan_additions(add);
    file_tally scanned;
    const file_tally* place = known_tally(rec);
    if (add.any && !place) {
        values_reader scan(*this, scanned, values_reader::tally_only);
        if (!walk(scan) || !ini_file.rewind()) {
            out.fail(ini_file.error());
            return false;
        }
        place = &scanned;
    }
    merger m(*this, out, add, add.any ? place : nullptr, now);
    if (!walk(m)) {
        out.fail(ini_file.error());
        return false;
    }
    // Keys went where the file was expected to want them: were it not the
    // file the store saw (rewritten with the same size and time of the last
    // write, or in place between the two passes), they may have gone to the
    // wrong place, or nowhere.
    if (add.any && !(m.read == *place)) {
        out.fail(file_error::changed_on_disk);
        return false;
    }
    append_missing_topics(out, add, m.read, now, m.open_line);
    return true;
}

// Whether the user set the key since the store's values last matched the
// file named in fname: changed by hand, or every key when the values came
// from another file or from text in memory since (after "Load Defult" they
// are the template's).
// Values that came from the template alone, before any file was read, are
// nobody's edit.  Such keys keep their values when a file changed on disk
// is taken in; only a changed key is added to a file that lacks it.
bool ini::set_by_user(const key_rec& k) const {
    return k.changed || (values_from[0] != '\0' && std::strcmp(values_from, fname) != 0);
}

// ---------------------------------------------------------------- saving

// Save, in its steps: begin (the temporary, and with it the folder, is
// ours), merge or write new (refusing a file that is not as the store last
// saw it), commit and remember.
bool ini::write_file(operat op) {
    ini_file.close();
    if (op != over && op != app) {
        fail(bad_request(), fname);
        return false;
    }
    return guarded([&] {
        replace_file out;  // gone, with its temporary, however this ends
        if (!out.begin(fname, temp_name)) return failed_save(out);
        file_tally now{};
        step made = step::written;
        if (op == app) made = merge_or_write_new(out, now);
        else write_store(out, now);
        if (made == step::changed) return refuse_changed(out);
        if (made == step::failed) return false;
        return commit_and_remember(out, now);
    });
}

// Save step: the new text into `out`, merged into the file as it is, or the
// whole store when there is none.  The merge reads through the handle
// opened here, once no other Save of the folder is under way: what is
// compared is what is merged, and it is held until the rename.
ini::step ini::merge_or_write_new(replace_file& out, file_tally& now) {
    const bool opened = ini_file.open_held(fname);
    if (!opened && !error_is_missing(ini_file.error())) {
        fail(ini_file.error(), fname);  // there, but not for reading
        return step::failed;
    }
    const file_state as_read = ini_file.state();
    const file_record* rec = record_of(fname);
    // Not as the store last saw it, or there since begin() found no file:
    // not written over unasked.  A file the store has no record of is taken
    // as it is.
    if ((rec && !(rec->state == as_read)) || (opened && !out.existed())) return step::changed;
    out.expect_target(as_read, &ini_file);
    if (!opened) {
        write_store(out, now);
        return step::written;
    }
    if (!merge(out, rec, now)) {
        if (out.error() == file_error::changed_on_disk) return step::changed;
        if (out.error()) fail(out.error(), out.failed_file().c_str());
        else fail(read_failed(), fname);
        return step::failed;
    }
    // Cut short or grown while it was read: what was merged is not the file.
    return ini_file.read_whole(as_read) ? step::written : step::changed;
}

// Save step: the new text in place, and what the file now is remembered.
bool ini::commit_and_remember(replace_file& out, const file_tally& now) {
    if (!out.commit()) {
        if (out.error() == file_error::changed_on_disk) return refuse_changed(out);
        return failed_save(out);
    }
    file_record& rec = new_record(fname);
    rec.state = out.committed_state();
    rec.tally = now;
    rec.tally_known = true;
    rec.layout = layout;
    clear_changed();
    copy_cut(values_from, fname_cap, fname);
    succeeded();
    return true;
}

bool ini::failed_save(const replace_file& out) {
    fail(out.error(), out.failed_file().c_str());
    return false;
}

// The file is not as the store last saw it: nothing is written, and the
// store takes in the file as it is now, the values of every key the user did
// not set included, so that the screens show them and the next Save puts
// only the user's edits into it.  A file that has gone is remembered as
// gone: the next Save makes it anew from the store.
bool ini::refuse_changed(replace_file& out) {
    out.abandon();
    ini_file.close();
    file_record& rec = new_record(fname);
    if (ini_file.open(fname)) {
        rec.state = ini_file.state();
        rec.tally_known = load_values(&rec.tally, true);
        rec.layout = layout;
        if (!rec.tally_known) rec.state = file_state{file_state::kind::unreadable};  // looked at again next time
    } else {
        rec.state = ini_file.state();
    }
    ini_file.close();
    fail(file_error::changed_on_disk, fname);
    return false;
}
