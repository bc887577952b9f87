#include "journal.h"

#include <algorithm>

namespace {

constexpr const char* suffix = ".ini";
// Editors of one process number (an earlier boot's) may have left journals
// under the plain name: this one takes the next free one.
constexpr int most_attempts = 16;

}  // namespace

int journal::start(const std::string& folder) {
    game_folder = folder;
    prefix = journal_prefix(folder);
    return state.open();
}

std::string journal::own_name(int attempt) const {
    std::string n = prefix;
    n.append(std::to_string(this_process_id()));
    if (attempt > 0) n.append("-").append(std::to_string(attempt + 1));
    return n.append(suffix);
}

std::vector<left_journal> journal::left_behind(const ini& store) {
    std::vector<left_journal> found;
    if (!started()) return found;
    // The folder listed once; the prefix ends in "-", so a suffix never
    // overlaps it.
    const std::vector<std::string> names = state.names(prefix);
    // A temporary no one holds is a write an ended editor did not finish;
    // the journal it was for still holds its previous text.
    for (const std::string& n : names) {
        if (!n.ends_with(std::string(suffix) + ".tmp")) continue;
        held_file t;
        std::string ignored;
        if (t.take(state, n, ignored, 0)) t.remove(state);
    }
    for (const std::string& n : names) {
        if (!n.ends_with(suffix)) continue;
        left_journal j;
        std::string bytes;
        // Held by a running editor (or gone meanwhile): not offered.
        if (!j.file.take(state, n, bytes, journal_max_bytes + 1)) continue;
        j.path = state.path_of(n);
        j.text = bytes.size() > journal_max_bytes ? journal_read{journal_fault::not_journal, {}, {}}
                                                  : read_journal(bytes, game_folder);
        if (j.text.fault == journal_fault::none) j.text.fault = differing_values(j.text, store, j.differing);
        found.push_back(std::move(j));
    }
    std::stable_sort(found.begin(), found.end(), [](const left_journal& a, const left_journal& b) {
        return a.text.header.written > b.text.header.written;
    });
    return found;
}

void journal::take_in(left_journal& j, ini& store) {
    for (const journal_value& v : j.differing) store.changekey(v.topic.c_str(), v.key.c_str(), v.value.c_str());
    if (!own.held()) own = std::move(j.file);
    else taken.push_back(std::move(j.file));
}

void journal::discard(left_journal& j) { j.file.remove(state); }

std::string journal::text_of(const ini& store) {
    if (!have_digest || digest_of_version != store.file_bytes_version()) {
        rules_digest = digest_text(store.file_bytes());
        digest_of_version = store.file_bytes_version();
        have_digest = true;
    }
    journal_header head;
    head.folder = game_folder;
    head.rules_size = store.file_bytes().size();
    head.rules_digest = rules_digest;
    head.written = utc_now_text();
    head.editor = "dvedit " DVEDIT_VERSION ", process " + std::to_string(this_process_id());
    std::vector<journal_value> values;
    for (const ini::unsaved_value& v : store.unsaved_values())
        if (journal_can_hold(v.topic, v.key)) values.push_back({v.topic, v.key, v.value});
    return journal_text(head, values);
}

int journal::keep(const ini& store) {
    if (!started()) return 0;
    if (!store.unsaved()) {
        drop();
        return 0;
    }
    const std::string text = text_of(store);
    bool written = own.write(state, own_name(0), text);
    for (int attempt = 1; !written && !own.held() && own.error_is_taken() && attempt < most_attempts; ++attempt)
        written = own.write(state, own_name(attempt), text);
    if (!written) return own.error();
    for (held_file& t : taken) t.remove(state);
    taken.clear();
    return 0;
}

void journal::drop() {
    own.remove(state);
    for (held_file& t : taken) t.remove(state);
    taken.clear();
}
