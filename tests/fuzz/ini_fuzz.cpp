// libFuzzer target: arbitrary bytes as template, rules text and edits, all
// in memory: no file is read or written.  The input is split at "\xfe\xfe"
// into up to three parts: the template, then the rules text (none when
// there is no second part), then edit lines "topic<TAB>key<TAB>value", or
// "defaults", which makes every key the user's as Load Defult does.  The
// store reads them from text; the INI text merges its values into the
// rules text; a crash, a sanitizer report or a broken promise aborts.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "../store_values.h"
#include "iniedit.h"
#include "initext.h"

namespace {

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

// Edit lines "topic<TAB>key<TAB>value", applied by changekey; whether a
// "defaults" line made every key the user's.
bool apply_edits(ini& s, std::string_view edits) {
    bool defaults = false;
    while (!edits.empty()) {
        const std::size_t nl = edits.find('\n');
        const std::string line(edits.substr(0, nl));
        edits.remove_prefix(nl == std::string_view::npos ? edits.size() : nl + 1);
        defaults = defaults || line == "defaults";
        const std::size_t t1 = line.find('\t');
        const std::size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        const std::string top = line.substr(0, t1), key = line.substr(t1 + 1, t2 - t1 - 1),
                          value = line.substr(t2 + 1);
        s.changekey(top.c_str(), key.c_str(), value.c_str());
    }
    return defaults;
}

// The plan as the INI text promises it: in the order of the text, no two
// edits overlapping, each replacement the value of a key line (from
// behind a "=" to before the line's end), each addition only added.
void check_plan(std::string_view text, const ini_text::merge_values& v) {
    ini_text::found_topics found;
    const auto replaced = ini_text::replacements(text, v, found);
    const auto added = ini_text::additions(text, v, found);
    const auto plan = ini_text::merge_plan(text, v);
    check(plan.size() == replaced.size() + added.size(), "the plan is the replacements and the additions");
    const std::size_t data = ini_text::data_end(text);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        check(plan[i].at <= plan[i].until && plan[i].until <= data, "an edit lies in the data");
        check(i == 0 || plan[i - 1].until <= plan[i].at, "the edits are in order and apart");
    }
    for (const auto& e : replaced) {
        check(e.at > 0 && text[e.at - 1] == '=', "a replacement starts behind a =");
        check(text.substr(e.at, e.until - e.at).find('\n') == std::string_view::npos, "a replacement stays in its line");
    }
    for (const auto& e : added) check(e.at == e.until && !e.text.empty(), "an addition only adds");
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
    const bool have_rules = parts.size() > 1;
    const std::string_view rules = have_rules ? parts[1] : std::string_view();

    static ini store("def.ini");
    store = ini("def.ini");
    store.read_text(parts[0]);
    check_tables(store);
    // The values of the rules text, as a file's would be: none the user's
    // yet, unless the edits say "defaults".
    store.readkey_text(rules);
    check_tables(store);
    check(store.unsaved(), "values from text are unsaved");

    const std::string_view edits = parts.size() > 2 ? parts[2] : std::string_view();
    const bool defaults = apply_edits(store, edits);
    check_tables(store);
    check_lookups(store);

    const store_values values(store, !defaults);
    check_plan(rules, values.merge());
    const std::string out = ini_text::merged(rules, values.merge());
    check_splice(rules, out);
    std::string in_place(rules);
    ini_text::apply_in_place(in_place, ini_text::merge_plan(rules, values.merge()));
    check(in_place == out, "the splice in place gives the merged text");
    // A stored value with a "[" turns its key line into a topic line when
    // read again, which may move the lines after it to another topic; the
    // text is settled after one merge only without such values.  Keys
    // named twice get the one value a lookup finds from the first merge on.
    if (!bracket_in_a_value(store)) check(ini_text::merged(out, values.merge()) == out, "merging the merged text changes nothing");
    return 0;
}
