// libFuzzer target: arbitrary bytes as template, rules file and edits.
// The input is split at "\xfe\xfe" into up to three parts: def.ini, then
// rules.ini (missing when there is no second part), then edit lines
// "topic<TAB>key<TAB>value".  The store is built, loaded, edited and saved
// twice; a crash, a sanitizer report or a broken promise aborts.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "../whole_file.h"
#include "iniedit.h"

namespace {

using test_files::slurp;
using test_files::spit;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

bool terminated(const char* field, std::size_t cap) { return std::memchr(field, '\0', cap) != nullptr; }

void check_tables(const ini& s) {
    check(s.topics_number >= -1 && s.topics_number < ini::max_topics, "topics_number in range");
    check(terminated(s.fname, ini::fname_cap), "fname terminated");
    for (const auto& t : s.topic) {
        check(t.keys_number >= -1 && t.keys_number < ini::max_keys, "keys_number in range");
        check(terminated(t.name, ini::name_cap), "topic name terminated");
        for (const auto& k : t.key) {
            check(terminated(k.name, ini::name_cap), "key name terminated");
            check(terminated(k.value, ini::value_cap), "value terminated");
        }
    }
}

bool bracket_in_a_value(const ini& s) {
    for (const auto& t : s.topics())
        for (const auto& k : t.keys())
            if (std::strchr(k.value, '[')) return true;
    return false;
}

std::string dump(const ini& s) {
    std::string out;
    for (const auto& t : s.topics()) {
        out += '[' + std::string(t.name) + "]\n";
        for (const auto& k : t.keys()) out += std::string(k.name) + '=' + k.value + '\n';
    }
    return out;
}

// Every key of the store reads back through getkey as the table holds it,
// by name and by index (when its topic is the last of that name).
void check_lookups(const ini& s) {
    for (const auto& t : s.topics()) {
        const int ti = static_cast<int>(&t - s.topic);
        for (const auto& k : t.keys()) {
            const int ki = static_cast<int>(&k - t.key);
            if (s.seek_topic(t.name) != ti || s.seek_key(ti, k.name) != ki) continue;
            check(s.getkey(t.name, k.name) == k.value, "getkey by name gives the held value");
            check(s.getkey(ti, k.name) == k.value, "getkey by index gives the held value");
        }
    }
    check(s.getkey("\x01 no such topic", "x") == "n/a", "getkey of nothing is n/a");
}

// Edit lines "topic<TAB>key<TAB>value", applied by changekey.
void apply_edits(ini& s, std::string_view edits) {
    while (!edits.empty()) {
        const std::size_t nl = edits.find('\n');
        const std::string line(edits.substr(0, nl));
        edits.remove_prefix(nl == std::string_view::npos ? edits.size() : nl + 1);
        const std::size_t t1 = line.find('\t');
        const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        const std::string top = line.substr(0, t1), key = line.substr(t1 + 1, t2 - t1 - 1),
                          value = line.substr(t2 + 1);
        s.changekey(top.c_str(), key.c_str(), value.c_str());
    }
}

// A line of `t` from `at`, its LF included (none for the last).
std::string_view line_at(std::string_view t, std::size_t at) {
    const std::size_t lf = t.find('\n', at);
    return t.substr(at, lf == std::string_view::npos ? std::string_view::npos : lf - at + 1);
}

// Where a line's text ends: before its LF and the CRs in front of that.
std::size_t body_end(std::string_view l) {
    std::size_t e = l.size();
    if (e && l[e - 1] == '\n') --e;
    while (e && l[e - 1] == '\r') --e;
    return e;
}

// A whole line the merge may add: a key line or a topic line, with its end.
bool added_line(std::string_view b) {
    return !b.empty() && b.back() == '\n' && (b.find('=') != std::string_view::npos || b.front() == '[');
}

// The merge in memory against the file it merged into: line by line, each
// line of the file is in the output as it was, or with only the bytes from
// after its first "=" to its end replaced, and between them come only whole
// added lines; after the file's data only added lines (behind a line end
// for a last line that had none), and everything from the first Ctrl-Z on
// is the file's tail unchanged.
void check_splice(std::string_view file, std::string_view out) {
    const std::size_t z = file.find('\x1a');
    const std::string_view tail = z == std::string_view::npos ? std::string_view() : file.substr(z);
    check(out.size() >= tail.size() && out.substr(out.size() - tail.size()) == tail, "the text behind a Ctrl-Z is kept");
    const std::string_view data = file.substr(0, z), got = out.substr(0, out.size() - tail.size());
    std::size_t o = 0;
    bool open = false;  // the last line of the file had no LF
    for (std::size_t i = 0; i < data.size();) {
        const std::string_view a = line_at(data, i);
        check(o < got.size(), "no line of the file is dropped");
        const std::string_view b = line_at(got, o);
        const bool last = a.back() != '\n';
        const std::size_t eq = a.find('=');
        if (a == b || (last && got.substr(o, a.size()) == a &&
                       (o + a.size() == got.size() || got[o + a.size()] == '\r' || got[o + a.size()] == '\n'))) {
            o += a.size();
        } else if (eq != std::string_view::npos && b.substr(0, eq + 1) == a.substr(0, eq + 1) &&
                   b.substr(body_end(b)).substr(0, a.size() - body_end(a)) == a.substr(body_end(a)) &&
                   (last || b.substr(body_end(b)) == a.substr(body_end(a)))) {
            o += body_end(b) + (a.size() - body_end(a));
        } else {
            check(added_line(b), "a changed line is a replaced value or an added line");
            o += b.size();
            continue;
        }
        i += a.size();
        open = last;
    }
    for (std::string_view rest = got.substr(o); !rest.empty();) {
        const std::string_view b = line_at(rest, 0);
        check(added_line(b) || (open && (b == "\r\n" || b == "\n")), "only added lines follow the file's data");
        open = false;
        rest.remove_prefix(b.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Saves sync to disk; on tmpfs that costs nothing.
    char dir[] = "/dev/shm/dvedit-fuzz-XXXXXX";
    char alt[] = "/tmp/dvedit-fuzz-XXXXXX";
    const char* d = mkdtemp(dir);
    if (!d) d = mkdtemp(alt);
    if (!d || chdir(d) != 0) std::abort();
    static std::string where = d;
    std::atexit([] {
        for (const char* f : {"def.ini", "rules.ini", "copy.ini", "tiniedit.tmp"}) unlink((where + "/" + f).c_str());
        rmdir(where.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t sep = in.find("\xfe\xfe", from);
        parts.push_back(in.substr(from, sep == std::string_view::npos ? std::string_view::npos : sep - from));
        if (sep == std::string_view::npos || parts.size() == 3) break;
        from = sep + 2;
    }
    unlink("rules.ini");
    unlink("tiniedit.tmp");
    spit("def.ini", parts[0]);
    const bool have_rules = parts.size() > 1;
    if (have_rules) spit("rules.ini", parts[1]);

    static ini store("def.ini");
    static ini from_text("def.ini");
    store = ini("def.ini");
    check(store.read_file(), "read_file of an existing file");
    from_text = ini("def.ini");
    from_text.read_text(parts[0]);
    check(dump(store) == dump(from_text), "read_file and read_text agree");

    store.assign("rules.ini");
    check(store.readkey() == have_rules, "readkey succeeds exactly when the file exists");
    check_tables(store);

    const std::string_view edits = parts.size() > 2 ? parts[2] : std::string_view();
    apply_edits(store, edits);
    check_tables(store);
    if (have_rules) {
        const std::string out = merged(parts[1], store);
        check_splice(parts[1], out);
        if (!bracket_in_a_value(store)) check(merged(out, store) == out, "merging the merged text changes nothing");
    }

    check_lookups(store);
    check(store.write_file(app), "first save");
    check(access("rules.ini", F_OK) == 0, "a save creates a missing file");
    const std::string saved_once = slurp("rules.ini");
    // A created file holds the whole store; with topics or keys named twice
    // the merge then gives every line of a name the one value it finds, so
    // only from the second save on is the text settled.
    if (!have_rules) check(store.write_file(app), "save after creating");
    const std::string first = slurp("rules.ini");
    check(access("tiniedit.tmp", F_OK) != 0, "no temporary after a save");
    check(store.write_file(app), "second save");
    // A stored value with a "[" turns its key line into a topic line when
    // read again, which may move the lines after it to another topic; the
    // text is settled after one save only without such values.
    if (!bracket_in_a_value(store)) check(slurp("rules.ini") == first, "a second save changes nothing");
    check_tables(store);

    // A store that read its values from a copy knows nothing of rules.ini:
    // its merge finds the places of added keys by a pass of its own, and
    // must give the same bytes.
    if (have_rules) {
        spit("rules.ini", parts[1]);
        spit("copy.ini", parts[1]);
        static ini blind("def.ini");
        blind = ini("def.ini");
        check(blind.read_file(), "read_file again");
        blind.assign("copy.ini");
        check(blind.readkey(), "readkey of the copy");
        blind.assign("rules.ini");
        apply_edits(blind, edits);
        check(blind.write_file(app), "save by a store that read a copy");
        check(slurp("rules.ini") == saved_once, "a save knowing the file and one not give the same bytes");
    }
    return 0;
}
