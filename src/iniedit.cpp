#include "iniedit.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr const char* temp_name = "tiniedit.tmp";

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
// line and a key line; each reader decides what that means.
struct line_kinds {
    bool topic = false;  // holds a "["
    std::string_view topic_name;
    bool key = false;  // holds a "="
    std::string_view key_name, value;
};

line_kinds classify(std::string_view line) {
    line_kinds k;
    const std::size_t open = line.find('[');
    if (open != std::string_view::npos) {
        k.topic = true;
        const std::size_t close = line.find(']');
        if (close == std::string_view::npos)
            k.topic_name = line.substr(open + 1);  // unclosed: the rest of the line
        else if (close > open)
            k.topic_name = line.substr(open + 1, close - open - 1);
        // a "]" in front of the "[" gives the empty name
    }
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
        k.key = true;
        k.key_name = line.substr(0, eq);
        k.value = line.substr(eq + 1);
    }
    return k;
}

}  // namespace

// ---------------------------------------------------------------- lookups

int16_t ini::find_topic(std::string_view name) const {
    int16_t found = -1;
    for (int t = 0; t <= topics_number && t < max_topics; ++t)
        if (name == topic[t].name) found = static_cast<int16_t>(t);
    return found;
}

int16_t ini::find_key(int top, std::string_view name) const {
    if (!valid_topic(top)) return -1;
    const topic_rec& tr = topic[top];
    int16_t found = -1;
    for (int k = 0; k <= tr.keys_number && k < max_keys; ++k)
        if (name == tr.key[k].name) found = static_cast<int16_t>(k);
    return found;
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
}

void ini::addkey(const char* top, const char* name, const char* value) {
    const int t = seek_topic(top);
    if (t < 0 || topic[t].keys_number + 1 >= max_keys) return;
    key_rec& k = topic[t].key[++topic[t].keys_number];
    copy_cut(k.name, name_cap, one_line(name));
    copy_cut(k.value, value_cap, one_line(value));
    k.changed = false;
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

void ini::getkey(const char* top, const char* name, char* const* value) const {
    if (!value || !*value) return;
    const int t = seek_topic(top);
    const int k = t < 0 ? -1 : seek_key(t, name);
    std::strcpy(*value, k < 0 ? "n/a" : topic[t].key[k].value);
}

// By index the key is looked up in the last topic of the same name, as the
// name-based lookup does, and read from topic `top` at that position.
void ini::getkey(int top, const char* name, char* const* value) const {
    if (!value || !*value) return;
    const int k = valid_topic(top) ? seek_key(topic[top].name, name) : -1;
    std::strcpy(*value, k < 0 ? "n/a" : topic[top].key[k].value);
}

void ini::clear_changed() {
    for (topic_rec& t : topic)
        for (key_rec& k : t.key) k.changed = false;
}

// ---------------------------------------------------------------- reading

// Builds the store from the lines of ini_file.  A line with both "[" and
// "=" opens a topic and then adds a key to it.  Topics and keys beyond the
// tables are skipped, the keys of a skipped topic with it.
bool ini::load_template() {
    topics_number = -1;
    int cur = -1;
    std::string_view line;
    text_file::got g;
    while ((g = ini_file.next(line)) == text_file::got::line || g == text_file::got::last_line) {
        const line_kinds lk = classify(line);
        if (lk.topic) {
            cur = -1;
            if (topics_number + 1 < max_topics) {
                cur = ++topics_number;
                copy_cut(topic[cur].name, name_cap, lk.topic_name);
                topic[cur].keys_number = -1;
            }
        }
        if (lk.key && cur >= 0 && topic[cur].keys_number + 1 < max_keys) {
            key_rec& k = topic[cur].key[++topic[cur].keys_number];
            copy_cut(k.name, name_cap, lk.key_name);
            copy_cut(k.value, value_cap, lk.value);
            k.changed = false;
        }
    }
    const bool ok = g == text_file::got::end;
    last_error = ok ? 0 : ini_file.error();
    ini_file.close();
    return ok;
}

// Sets the values of the keys the store holds; a topic line only selects a
// topic, even when it also holds a "=".
bool ini::load_values() {
    clear_changed();
    int cur = -1;
    std::string_view line;
    text_file::got g;
    while ((g = ini_file.next(line)) == text_file::got::line || g == text_file::got::last_line) {
        const line_kinds lk = classify(line);
        if (lk.topic) {
            cur = find_topic(lk.topic_name);
        } else if (lk.key && cur >= 0) {
            const int k = find_key(cur, lk.key_name);
            if (k >= 0) copy_cut(topic[cur].key[k].value, value_cap, lk.value);
        }
    }
    const bool ok = g == text_file::got::end;
    last_error = ok ? 0 : ini_file.error();
    ini_file.close();
    return ok;
}

bool ini::read_file() {
    if (!ini_file.open(fname)) {
        topics_number = -1;  // an unreadable template is an empty one
        last_error = ini_file.error();
        return false;
    }
    return load_template();
}

bool ini::readkey() {
    if (!ini_file.open(fname)) {
        last_error = ini_file.error();
        return false;
    }
    return load_values();
}

void ini::read_text(std::string_view t) {
    ini_file.open_text(t);
    load_template();
}

void ini::readkey_text(std::string_view t) {
    ini_file.open_text(t);
    load_values();
}

// ---------------------------------------------------------------- writing

void ini::write_store(replace_file& out) const {
    for (int t = 0; t <= topics_number && t < max_topics; ++t) {
        out.write("[");
        out.write(topic[t].name);
        out.write("]");
        out.end_line();
        for (int k = 0; k <= topic[t].keys_number && k < max_keys; ++k) {
            out.write(topic[t].key[k].name);
            out.write("=");
            out.write(topic[t].key[k].value);
            out.end_line();
        }
    }
}

namespace {

// Where an edit the rules file has no line for goes: its topic's last
// section, right after that section's last key line (or its topic line).
struct additions {
    bool any = false;
    bool wanted[ini::max_topics][ini::max_keys] = {};  // changed, and missing so far
    bool topic_wanted[ini::max_topics] = {};  // some key of it still to add
    bool present[ini::max_topics] = {};  // some section of the file selects it
    long long insert_after[ini::max_topics] = {};  // line number
};

}  // namespace

// Copies ini_file to `out`, giving the key lines of held topics and keys
// their stored values; every other line goes through as it was.
bool ini::merge(replace_file& out) {
    if (!ini_file.open(fname)) {
        out.fail(ini_file.error());
        return false;
    }
    // A changed key can only be added where it would read back as itself:
    // not for a topic or key hidden behind a later one of the same name, and
    // not when the text would make a line that reads as something else.
    additions add;
    for (int t = 0; t <= topics_number && t < max_topics; ++t) {
        const topic_rec& tr = topic[t];
        if (find_topic(tr.name) != t) continue;
        for (int k = 0; k <= tr.keys_number && k < max_keys; ++k) {
            const key_rec& kr = tr.key[k];
            if (!kr.changed || find_key(t, kr.name) != k) continue;
            if (std::strchr(kr.name, '[') || std::strchr(kr.value, '[')) continue;
            add.wanted[t][k] = add.topic_wanted[t] = add.any = true;
        }
    }

    std::string_view line;
    text_file::got g;
    if (add.any) {
        // A first pass finds which of those keys the file already has, and
        // the line after which the others go.
        int cur = -1;
        for (long long n = 0;
             (g = ini_file.next(line)) == text_file::got::line || g == text_file::got::last_line; ++n) {
            const line_kinds lk = classify(line);
            if (lk.topic) {
                cur = find_topic(lk.topic_name);
                if (cur >= 0) {
                    add.present[cur] = true;
                    add.insert_after[cur] = n;
                }
            } else if (lk.key && cur >= 0) {
                add.insert_after[cur] = n;
                const int k = find_key(cur, lk.key_name);
                if (k >= 0) add.wanted[cur][k] = false;
            }
        }
        if (g != text_file::got::end || !ini_file.rewind()) {
            out.fail(ini_file.error());
            return false;
        }
        for (int t = 0; t <= topics_number && t < max_topics; ++t) {
            add.topic_wanted[t] = false;
            for (int k = 0; k < max_keys; ++k) add.topic_wanted[t] |= add.wanted[t][k];
        }
    }

    const auto write_added = [&](int t) {
        for (int k = 0; k <= topic[t].keys_number && k < max_keys; ++k) {
            if (!add.wanted[t][k]) continue;
            out.write(topic[t].key[k].name);
            out.write("=");
            out.write(topic[t].key[k].value);
            out.end_line();
        }
    };

    int cur = -1;
    bool open_line = false;  // the last line written has no line end
    long long n = 0;
    while ((g = ini_file.next(line)) == text_file::got::line || g == text_file::got::last_line) {
        const line_kinds lk = classify(line);
        int k = -1;
        if (lk.topic)
            cur = find_topic(lk.topic_name);
        else if (lk.key && cur >= 0)
            k = find_key(cur, lk.key_name);
        if (k >= 0) {
            const key_rec& kr = topic[cur].key[k];
            // A value too long for the store comes back whole unless the
            // store holds something else for it now.
            const bool kept = !kr.changed && lk.value.size() > value_cap - 1 &&
                              lk.value.substr(0, value_cap - 1) == kr.value;
            if (kept) {
                out.write(line);
            } else {
                out.write(lk.key_name);
                out.write("=");
                out.write(kr.value);
            }
        } else {
            out.write(line);
        }
        open_line = g == text_file::got::last_line;
        if (!open_line) out.end_line();
        if (add.any && cur >= 0 && add.topic_wanted[cur] && add.insert_after[cur] == n) {
            if (open_line) out.end_line();
            open_line = false;
            write_added(cur);
        }
        ++n;
    }
    if (g != text_file::got::end) {
        out.fail(ini_file.error());
        return false;
    }
    for (int t = 0; add.any && t <= topics_number && t < max_topics; ++t) {
        if (!add.topic_wanted[t] || add.present[t] || std::strchr(topic[t].name, ']'))
            continue;
        if (open_line) out.end_line();
        open_line = false;
        out.write("[");
        out.write(topic[t].name);
        out.write("]");
        out.end_line();
        write_added(t);
    }
    return true;
}

bool ini::write_file(operat op) {
    ini_file.close();
    if (op != over && op != app) {
        last_error = EINVAL;
        return false;
    }
    replace_file out;
    if (!out.begin(fname, temp_name)) {
        last_error = out.error();
        return false;
    }
    if (op == over || !out.existed()) {
        write_store(out);
    } else if (!merge(out)) {
        last_error = out.error() ? out.error() : EIO;
        ini_file.close();
        return false;
    }
    ini_file.close();
    const bool ok = out.commit();
    last_error = ok ? 0 : out.error();
    return ok;
}
