#include "iniedit.h"

#include <cerrno>
#include <cstring>
#include <new>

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
// line and a key line; each reader decides what that means, and asks only
// what it needs (most lines of a big file need only the first question).

// A topic line holds a "["; its name lies between the first "[" and the
// first "]", is empty when that "]" stands in front, and is the rest of the
// line when there is no "]".
bool topic_line(std::string_view line, std::string_view& name) {
    const std::size_t open = line.find('[');
    if (open == std::string_view::npos) return false;
    const std::size_t close = line.find(']');
    if (close == std::string_view::npos)
        name = line.substr(open + 1);
    else if (close > open)
        name = line.substr(open + 1, close - open - 1);
    else
        name = {};
    return true;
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

// The store's topics by name, for readers that look one up on every topic
// line of a long file.  Answers as ini::find_topic does: the last topic of
// that name, or -1.
class topic_index {
public:
    explicit topic_index(const ini& s) : store(s) {
        for (int16_t& x : slot) x = -1;
        for (int t = 0; t <= s.topics_number && t < ini::max_topics; ++t) {
            std::size_t i = probe(s.topic[t].name);
            slot[i] = static_cast<int16_t>(t);  // a later one of the same name replaces it
        }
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
    for (int t = 0; t <= topics_number && t < max_topics; ++t)
        if (same_name(topic[t].name, name)) found = static_cast<int16_t>(t);
    return found;
}

int16_t ini::find_key(int top, std::string_view name) const {
    if (!valid_topic(top)) return -1;
    const topic_rec& tr = topic[top];
    int16_t found = -1;
    for (int k = 0; k <= tr.keys_number && k < max_keys; ++k)
        if (same_name(tr.key[k].name, name)) found = static_cast<int16_t>(k);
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
        std::string_view name, value;
        if (topic_line(line, name)) {
            cur = -1;
            if (topics_number + 1 < max_topics) {
                cur = ++topics_number;
                copy_cut(topic[cur].name, name_cap, name);
                topic[cur].keys_number = -1;
            }
        }
        if (cur >= 0 && topic[cur].keys_number + 1 < max_keys && key_line(line, name, value)) {
            key_rec& k = topic[cur].key[++topic[cur].keys_number];
            copy_cut(k.name, name_cap, name);
            copy_cut(k.value, value_cap, value);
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
    const topic_index topics(*this);
    int cur = -1;
    std::string_view line;
    text_file::got g;
    for (;;) {
        if (cur < 0 && ini_file.next_run(line, selects_nothing, &topics)) continue;  // nothing to load there
        g = ini_file.next(line);
        if (g != text_file::got::line && g != text_file::got::last_line) break;
        std::string_view name, value;
        if (topic_line(line, name)) {
            cur = topics.find(name);
        } else if (cur >= 0 && key_line(line, name, value)) {
            const int k = find_key(cur, name);
            if (k >= 0) copy_cut(topic[cur].key[k].value, value_cap, value);
        }
    }
    const bool ok = g == text_file::got::end;
    last_error = ok ? 0 : ini_file.error();
    ini_file.close();
    return ok;
}

// The file layer takes memory for its buffers and for the longest line of a
// file; when none is left that arrives as std::bad_alloc, which stops here.
template <class F>
bool ini::guarded(F body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        ini_file.close();
        last_error = ENOMEM;
        return false;
    }
}

bool ini::read_file() {
    return guarded([this] {
        if (!ini_file.open(fname)) {
            topics_number = -1;  // an unreadable template is an empty one
            last_error = ini_file.error();
            return false;
        }
        return load_template();
    });
}

bool ini::readkey() {
    return guarded([this] {
        if (!ini_file.open(fname)) {
            last_error = ini_file.error();
            return false;
        }
        return load_values();
    });
}

void ini::read_text(std::string_view t) {
    guarded([&] {
        ini_file.open_text(t);
        return load_template();
    });
}

void ini::readkey_text(std::string_view t) {
    guarded([&] {
        ini_file.open_text(t);
        return load_values();
    });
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

// Edits the rules file has no line for.  They go to their topic's last
// section, right after its last key line (or its topic line), which only a
// whole pass over the file can tell; a save that has some to place there
// therefore writes the file a second time, knowing where.
struct additions {
    bool any = false;
    bool wanted[ini::max_topics][ini::max_keys] = {};  // changed, and no line seen yet
    long long sections[ini::max_topics] = {};           // sections of the topic seen
    long long last_keys[ini::max_topics] = {};          // key lines in the latest one
    bool pending(int t) const {
        for (const bool w : wanted[t])
            if (w) return true;
        return false;
    }
};

}  // namespace

// Copies ini_file to `out`, giving the key lines of held topics and keys
// their stored values; every other line goes through as it was.
bool ini::merge(replace_file& out) {
    if (!ini_file.open(fname)) {
        out.fail(ini_file.error());
        return false;
    }
    const topic_index topics(*this);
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
            add.wanted[t][k] = add.any = true;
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

    // One pass over the file.  `place` holds, per topic, the section and
    // key line after which its missing keys go, or nothing on a first pass.
    bool open_line = false;  // the last line written has no line end
    const auto pass = [&](const additions* place) {
        int cur = -1;
        std::string_view line;
        text_file::got g;
        for (;;) {
            // Outside the held topics whole runs of lines go through as they are.
            if (cur < 0 && ini_file.next_run(line, selects_nothing, &topics)) {
                out.write(line);
                open_line = false;
                continue;
            }
            g = ini_file.next(line);
            if (g != text_file::got::line && g != text_file::got::last_line) break;
            std::string_view name, value;
            int k = -1;
            bool counted = false;  // a topic line of a held topic, or a key line under one
            if (topic_line(line, name)) {
                cur = topics.find(name);
                if (cur >= 0) {
                    counted = true;
                    ++add.sections[cur];
                    add.last_keys[cur] = 0;
                }
            } else if (cur >= 0 && key_line(line, name, value)) {
                counted = true;
                ++add.last_keys[cur];
                k = find_key(cur, name);
                if (k >= 0) add.wanted[cur][k] = false;
            }
            open_line = g == text_file::got::last_line;
            if (k >= 0) {
                const key_rec& kr = topic[cur].key[k];
                // A value too long for the store comes back whole unless the
                // store holds something else for it now.
                const bool kept = !kr.changed && value.size() > value_cap - 1 &&
                                  value.substr(0, value_cap - 1) == kr.value;
                if (kept) {
                    out.write(line);
                } else {
                    out.write(name);
                    out.write("=");
                    out.write(kr.value);
                }
                if (!open_line) out.end_line();
            } else if (open_line) {
                out.write(line);
            } else {
                out.write_line(line);
            }
            if (place && counted && add.sections[cur] == place->sections[cur] &&
                add.last_keys[cur] == place->last_keys[cur] && place->pending(cur)) {
                if (open_line) out.end_line();
                open_line = false;
                // By now this pass has seen all the keys the file has for it.
                write_added(cur);
            }
        }
        if (g != text_file::got::end) {
            out.fail(ini_file.error());
            return false;
        }
        return true;
    };

    const additions start = add;
    if (!pass(nullptr)) return false;
    bool again = false;
    for (int t = 0; t <= topics_number && t < max_topics; ++t) again |= add.sections[t] > 0 && add.pending(t);
    if (again) {
        const additions place = add;
        add = start;
        open_line = false;
        if (!ini_file.rewind() || !out.restart()) {
            out.fail(ini_file.error());
            return false;
        }
        if (!pass(&place)) return false;
    }
    for (int t = 0; add.any && t <= topics_number && t < max_topics; ++t) {
        if (add.sections[t] > 0 || !add.pending(t) || std::strchr(topic[t].name, ']')) continue;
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
    return guarded([&] {
        replace_file out;  // gone, with its temporary, however this ends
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
    });
}
