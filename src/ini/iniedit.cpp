#include "iniedit.h"

#include <cassert>
#include <cstring>
#include <new>
#include <vector>

#include "fixed_text.h"
#include "initext.h"
#include "wholefile.h"

namespace {

constexpr const char* temp_name = "tiniedit.tmp";

std::string_view text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

// A name or value from the caller is one line of the file: it stops at the
// first character that would end or cut that line when read back (a line
// feed, a carriage return, a Ctrl-Z, which would lose the rest of the file).
std::string_view one_line(const char* s) {
    const std::string_view t = text(s);
    return t.substr(0, t.find_first_of("\n\r\x1a"));
}

// The index of the last entry of `table` named `name`, or -1: a later
// topic or key of the same name hides an earlier one.
template <class Rec>
int16_t last_named(std::span<const Rec> table, std::string_view name) {
    int16_t found = -1;
    for (std::size_t i = 0; i < table.size(); ++i)
        if (std::string_view(table[i].name) == name) found = static_cast<int16_t>(i);
    return found;
}

// The store's tables as the INI text sees them: a view of each topic and
// key, at the same indices, valid while the tables do not change.
struct store_view {
    std::vector<ini_text::held_key> keys;
    std::vector<ini_text::held_topic> topics;
};

store_view view_of(const ini& s) {
    store_view v;
    std::size_t n = 0;
    for (const ini::topic_rec& t : s.topics()) n += t.keys().size();
    v.keys.reserve(n);  // the topics' spans point into it: it never moves
    for (const ini::topic_rec& t : s.topics()) {
        const std::size_t first = v.keys.size();
        for (const ini::key_rec& k : t.keys()) v.keys.push_back({k.name, k.value, s.set_by_user(k), k.changed});
        v.topics.push_back({t.name, std::span<const ini_text::held_key>(v.keys).subspan(first, t.keys().size())});
    }
    return v;
}

// The values a Save merges into a file: the view, and how long a value the
// store holds.
ini_text::merge_values to_merge(const store_view& v) { return {v.topics, ini::value_cap - 1}; }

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

// Builds the store from the lines of the template.  A line that is both a
// topic line and a key line opens a topic and adds a key to it.  Topics and
// keys beyond the tables are skipped, a skipped topic's keys with it.
struct ini::template_reader {
    ini& s;
    int cur = -1;

    bool outside() const { return cur < 0; }
    void line(const ini_text::text_line& l) {
        std::string_view name, value;
        if (ini_text::topic_line(l.seen, name)) cur = s.add_topic(name);
        if (cur >= 0 && ini_text::key_line(l.seen, name, value)) s.add_key(cur, name, value);
    }
};

// Sets the values of the held keys a values file names; with `keep_set`
// the keys the user set keep theirs.
// The view's values are not read: they change as the reader goes.
struct ini::values_reader {
    ini& s;
    std::span<const ini_text::held_topic> held;
    const ini_text::topic_lookup topics;
    bool keep_set;
    int cur = -1;

    bool outside() const { return cur < 0; }
    void line(const ini_text::text_line& l) {
        const ini_text::values_line m = ini_text::take_line(held, topics, l.seen, cur);
        if (m.held_key < 0) return;
        key_rec& k = s.topic[cur].key[m.held_key];
        if (!keep_set || !s.set_by_user(k)) copy_cut(k.value, m.value);
    }
};

void ini::load_template(std::string_view t) {
    topics_number = -1;
    template_reader r{*this};
    ini_text::walk(t, r);
    check_tables();
}

// Every value the file gives is taken, and no key counts as changed; with
// `keep_set`, the keys the user set keep their values and stay set.
void ini::load_values(std::string_view t, bool keep_set) {
    if (!keep_set) clear_changed();
    const store_view view = view_of(*this);
    values_reader r{*this, view.topics, ini_text::topic_lookup(view.topics), keep_set};
    ini_text::walk(t, r);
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
    ++kept_version;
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

// ---------------------------------------------------------------- the whole store

// The whole store as a new file, CR LF after every line.
std::string ini::whole_store() const {
    std::string out;
    for (const topic_rec& t : topics()) {
        out.append("[").append(t.name).append("]\r\n");
        for (const key_rec& k : t.keys()) out.append(k.name).append("=").append(k.value).append("\r\n");
    }
    return out;
}

// ---------------------------------------------------------------- saving

namespace {

// The bytes with the edits made, straight to the temporary: no copy of
// the whole text.
void write_edited(replace_file& out, std::string_view base, const std::vector<ini_text::merge_edit>& edits) {
    std::size_t from = 0;
    for (const ini_text::merge_edit& e : edits) {
        out.write(base.substr(from, e.at - from));
        out.write(e.text);
        from = e.until;
    }
    out.write(base.substr(from));
}

}  // namespace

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
        std::string fresh;  // the whole store, or the file read now
        const step made = op == over ? step::whole : new_text(out, fresh);
        if (made == step::changed) return refuse_changed(out);
        if (made == step::failed) return failed_save(out);
        if (made == step::whole) fresh = whole_store();
        // The bytes written, merged into unless whole, and edited where
        // they lie once saved, to be the bytes kept.
        std::string& base = made == step::merge_kept ? kept : fresh;
        std::vector<ini_text::merge_edit> edits;
        if (made != step::whole) edits = ini_text::merge_plan(base, to_merge(view_of(*this)));
        write_edited(out, base, edits);
        if (!out.commit()) return out.error() == file_error::changed_on_disk ? refuse_changed(out) : failed_save(out);
        ini_text::apply_in_place(base, edits);
        if (made != step::merge_kept) kept = std::move(fresh);
        ++kept_version;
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
ini::step ini::new_text(replace_file& out, std::string& read) {
    const bool known = kept_state != kept_as::none && std::strcmp(kept_name, fname) == 0;
    if (known && (kept_state == kept_as::unreadable || (kept_state == kept_as::bytes) != out.existed()))
        return step::changed;
    if (!out.existed()) {
        // None there since begin() looked: the replace makes sure of it.
        out.expect_target({});
        return step::whole;
    }
    if (!known && !out.read_target(read)) return step::failed;
    out.expect_target(known ? kept : read);
    return known ? step::merge_kept : step::merge_read;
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
