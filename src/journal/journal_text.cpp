/*
 * Turns unsaved values into the text of a journal and back, and makes the digests, file name
 * prefixes and time stamps that go with it. The writer puts a header section first and then one
 * section per unit. The reader feeds each line to a parser that stops at the first fault, then
 * checks the header against what was read, so a journal yields either all its values or none.
 * Values that pass are compared with the store in a separate step, which keeps those that differ.
 * Writer and reader must change together, since the reader accepts only the section order, value
 * count and folder spelling the writer produces.
 */
#include "journal_text.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

namespace {

constexpr std::string_view header_name = "dvedit journal";

// Drops one carriage return, so a journal whose lines end in CR LF reads the same.
std::string_view line_end_cut(std::string_view line) {
    return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

// A whole decimal number, nothing else.
bool number(std::string_view s, std::uint64_t& out) {
    // Nineteen digits at most: 9999999999999999999 still fits in 64 bits, so the sum below cannot
    // overflow.
    if (s.empty() || s.size() > 19) return false;
    out = 0;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// What the header's keys gave; a journal lacking one is cut short.
struct header_seen {
    bool format = false, folder = false, count = false;
    std::uint64_t values = 0;
};

// One key line of the header section.
journal_fault header_key(std::string_view name, std::string_view value, journal_header& h, header_seen& seen) {
    std::uint64_t n = 0;
    if (name == "Format") {
        if (!number(value, n)) return journal_fault::not_journal;
        // The writer puts Format first in the header, so a newer journal is reported as such
        // before its other lines are judged by these rules.
        if (n > static_cast<std::uint64_t>(journal_version)) return journal_fault::newer_format;
        seen.format = true;
    } else if (name == "Folder") {
        h.folder = value;
        seen.folder = true;
    } else if (name == "Values") {
        if (!number(value, seen.values)) return journal_fault::not_journal;
        seen.count = true;
    } else if (name == "RulesSize") {
        // An unreadable size is passed over and leaves the field as it was; reading does not
        // depend on it.
        if (number(value, n)) h.rules_size = n;
    } else if (name == "RulesDigest") {
        h.rules_digest = value;
    } else if (name == "Written") {
        h.written = value;
    } else if (name == "Editor") {
        h.editor = value;
    }
    // Keys not known here are accepted and ignored.
    return journal_fault::none;
}

// The walk over the lines, in the manner of the store's own: a section
// line opens a unit (the first one must be the header), a key line gives
// a value; blank lines and comments stand between.
struct journal_parser {
    journal_read out;
    header_seen seen;
    // 0 before any section, 1 inside the header, more inside a unit; this decides how a key line
    // is taken.
    int sections = 0;
    std::set<std::string> units;
    std::set<std::pair<std::string, std::string>> fields;
    std::string unit;

    journal_fault line(std::string_view l) {
        if (l.empty() || l[0] == ';') return journal_fault::none;
        if (l[0] == '[') {
            // A lone "[" fails here too, so the name's length, size less 2, never wraps below
            // zero.
            if (l.back() != ']') return journal_fault::not_journal;
            const std::string_view name = l.substr(1, l.size() - 2);
            if (sections++ == 0) return name == header_name ? journal_fault::none : journal_fault::not_journal;
            unit = name;
            return units.insert(unit).second ? journal_fault::none : journal_fault::twice;
        }
        const std::size_t eq = l.find('=');
        // A key line before the first section has nowhere to belong.
        if (eq == std::string_view::npos || sections == 0) return journal_fault::not_journal;
        const std::string_view name = l.substr(0, eq), value = l.substr(eq + 1);
        if (sections == 1) return header_key(name, value, out.header, seen);
        // The same key may stand in two units; only the pair of unit and key must be unique.
        if (!fields.insert({unit, std::string(name)}).second) return journal_fault::twice;
        out.values.push_back({unit, std::string(name), std::string(value)});
        return journal_fault::none;
    }
};

}  // namespace

const char* journal_fault_text(journal_fault f) {
    switch (f) {
    case journal_fault::none: return "";
    case journal_fault::cut_short: return "cut short";
    case journal_fault::not_journal: return "not a dvedit journal";
    case journal_fault::other_folder: return "another game folder's";
    case journal_fault::newer_format: return "written by a newer dvedit";
    case journal_fault::twice: return "gives a value twice";
    case journal_fault::unknown: return "names a unit or field the template lacks";
    }
    return "";
}

// The journal's writer leaves out values refused here before the text is made, so the Values count
// matches the lines written.
bool journal_can_hold(std::string_view topic, std::string_view key) {
    // A key line is read up to its first "=", a section line up to its
    // last "]"; comments and section lines start so.
    return !key.empty() && key[0] != ';' && key[0] != '[' && topic.find(']') == std::string_view::npos;
}

// Values of one topic must stand next to each other in the list: a topic that comes back later
// would open its section a second time, which the reader refuses as given twice.
std::string journal_text(const journal_header& head, const std::vector<journal_value>& values) {
    std::string out =
        "; The values you changed in dvedit and have not saved yet, kept so that\n"
        "; a closed window, a crash or a power cut does not lose them.  The next\n"
        "; dvedit started on the folder below offers them; removing this file\n"
        "; drops them.\n";
    out.append("[").append(header_name).append("]\n");
    out.append("Format=").append(std::to_string(journal_version)).append("\n");
    out.append("Folder=").append(one_line_path(head.folder)).append("\n");
    out.append("RulesSize=").append(std::to_string(head.rules_size)).append("\n");
    out.append("RulesDigest=").append(head.rules_digest).append("\n");
    out.append("Written=").append(head.written).append("\n");
    out.append("Editor=").append(head.editor).append("\n");
    out.append("Values=").append(std::to_string(values.size())).append("\n");
    const std::string* unit = nullptr;
    for (const journal_value& v : values) {
        if (!unit || *unit != v.topic) out.append("\n[").append(v.topic).append("]\n");
        unit = &v.topic;
        out.append(v.key).append("=").append(v.value).append("\n");
    }
    return out;
}

journal_read read_journal(std::string_view bytes, std::string_view folder) {
    journal_parser p;
    journal_fault& fault = p.out.fault;
    // Every line ends: a write cut off ends in the middle of one.
    if (bytes.empty() || bytes.back() != '\n') fault = journal_fault::cut_short;
    for (std::size_t at = 0; fault == journal_fault::none && at < bytes.size();) {
        // Always found, because the last byte is known to be a line end.
        const std::size_t end = bytes.find('\n', at);
        fault = p.line(line_end_cut(bytes.substr(at, end - at)));
        at = end + 1;
    }
    if (fault == journal_fault::none && p.sections == 0) fault = journal_fault::not_journal;
    if (fault == journal_fault::none && (!p.seen.format || !p.seen.folder || !p.seen.count))
        fault = journal_fault::cut_short;
    // Catches a loss at a line boundary: Values=3 followed by two key lines is cut short, though
    // every line is whole.
    if (fault == journal_fault::none && p.seen.values != p.out.values.size()) fault = journal_fault::cut_short;
    // The header holds the path as one_line_path wrote it, so the folder must go through the same
    // change before comparing.
    if (fault == journal_fault::none && p.out.header.folder != one_line_path(folder))
        fault = journal_fault::other_folder;
    // The header is kept even on a fault; the list of left journals is sorted by its Written text.
    if (fault != journal_fault::none) p.out.values.clear();
    return std::move(p.out);
}

// One topic or key the store lacks empties the whole result, so a journal is never offered in
// part.
journal_fault differing_values(const journal_read& j, const ini& store, std::vector<journal_value>& out) {
    out.clear();
    for (const journal_value& v : j.values) {
        if (store.seek_key(v.topic.c_str(), v.key.c_str()) < 0) {
            out.clear();
            return journal_fault::unknown;
        }
        if (store.getkey(v.topic.c_str(), v.key.c_str()) != v.value) out.push_back(v);
    }
    return journal_fault::none;
}

// FNV-1a in 64 bits, as 16 hex digits with leading zeros. The cast to unsigned char keeps the
// result the same where char is signed. File name prefixes contain this digest, so a change to it
// would hide the journals already written.
std::string digest_text(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

std::string one_line_path(std::string_view folder) {
    std::string s(folder);
    for (char& c : s)
        if (c == '\n' || c == '\r') c = '?';
    return s;
}

// The last folder name is there for people to read and the digest of the whole path tells equal
// names apart: "/games/my rules/" gives "my_rules-", the digest and "-". The digest takes the path
// as given, so the same folder with and without a trailing slash has two prefixes.
std::string journal_prefix(std::string_view folder) {
    std::string_view last = folder;
    while (last.size() > 1 && (last.back() == '/' || last.back() == '\\')) last.remove_suffix(1);
    const std::size_t cut = last.find_last_of("/\\:");
    if (cut != std::string_view::npos) last.remove_prefix(cut + 1);
    std::string name;
    for (const char c : last.substr(0, 40)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        name += plain ? c : '_';
    }
    // A root such as "C:\" leaves no name and becomes "folder"; ".x" becomes "folder.x", so no
    // file name starts with a dot.
    if (name.empty() || name[0] == '.') name.insert(0, "folder");
    return name + "-" + digest_text(folder) + "-";
}

// Fixed width, largest unit first, so comparing two stamps as plain text orders them by time,
// which the newest-first sort relies on.
std::string utc_now_text() {
    using namespace std::chrono;
    const auto now = time_point_cast<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss<milliseconds> t{now - day};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(t.hours().count()), static_cast<int>(t.minutes().count()),
                  static_cast<int>(t.seconds().count()), static_cast<int>(t.subseconds().count()));
    return text;
}
