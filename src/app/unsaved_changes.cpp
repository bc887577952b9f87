// What the editor does about values not yet in rules.ini: it asks before
// leaving would lose them, and keeps them in a journal outside the game
// folder, which the next start offers back when this run did not end well.
#include <cstddef>
#include <string>

#include "console.h"
#include "dvedit.h"
#include "fileerror.h"
#include "folder.h"

// Whether leaving now would lose edits is the store's to say; the terminal
// end is told after every change of it, for its too-small notice.
void editor::tell_unsaved() { console_set_unsaved(data.unsaved()); }

// Esc at the main menu and Exit: quits at once unless that would lose
// edits; then asks.  Enter saves and quits, or shows why it could not and
// goes back to the main menu; N quits without saving; every other key,
// Esc above all (backing out of a unit is a run of them), goes back.  Once
// the keys have ended (a key script, N on the too-small notice) nothing is
// asked.
bool editor::may_quit() {
    if (console_ending()) return quit_without_saving();
    if (!data.unsaved()) return true;
    const key k = ask("Unsaved changes: save them before quitting?",
                      "Enter saves and quits, N quits without saving, any other key goes back");
    if (k == key::n) return quit_without_saving();
    if (k != key::enter) return false;
    std::string failure;
    if (write_rules(failure)) return true;
    clrscr();
    show_status_until_key(failure);
    return false;
}

// The one way out that leaves edits unsaved: nothing is written, and
// rules.ini stays as it is.
bool editor::quit_without_saving() { return true; }

// ---- the journal of unsaved values ------------------------------------------

namespace {
// A journal that cannot be written, or a state folder that cannot be made:
// on both notice rows, which the folder's path may need.
std::string cannot_keep(const journal& j, int err) {
    return path_text("Unsaved changes cannot be kept: ", j.folder_path(), ": " + error_text(err),
                     notices::max_rows);
}
}  // namespace

// After rules.ini is read: the journals earlier editors of this folder
// left.  One whose values the file already holds (its Save went through,
// only the removal was lost) goes without a word; one that cannot be read
// whole is named and left as it is.
void editor::recover() {
    if (const int e = unsaved_journal.start(current_folder())) {
        pending.add(cannot_keep(unsaved_journal, e));
        return;
    }
    for (left_journal& j : unsaved_journal.left_behind(data)) {
        if (j.text.fault != journal_fault::none)
            pending.add(path_text("Unsaved changes not taken in: ", j.path,
                                  std::string(": ") + journal_fault_text(j.text.fault), notices::max_rows));
        else if (j.differing.empty())
            unsaved_journal.discard(j);
        else
            offer(j);
    }
    tell_unsaved();
}

// Enter takes the values in, N or n lets them go, any other key leaves the
// journal for the next start.
void editor::offer(left_journal& j) {
    const std::size_t n = j.differing.size();
    const std::string question =
        "Unsaved changes from an earlier session (" + std::to_string(n) + (n == 1 ? " value" : " values") + "): take them in?";
    const key k = ask(question.c_str(), "Enter takes them in, N discards them, any other key keeps them for later");
    if (k == key::n) unsaved_journal.discard(j);
    if (k != key::enter) return;
    unsaved_journal.take_in(j, data);
    keep_journal();
}

// After the screen has answered the key that changed the values, before the
// next key is read: the flush to disk then costs the user no wait.
void editor::journal_later() { console_defer(keep_journal_task, this); }

void editor::keep_journal_task(void* self) { static_cast<editor*>(self)->keep_journal(); }

// A journal that cannot be written is said once, and editing goes on; the
// next value tries again.
void editor::keep_journal() {
    const int e = unsaved_journal.keep(data);
    if (e != 0 && !journal_failing) {
        pending.add(cannot_keep(unsaved_journal, e));
        pending.show();
    }
    journal_failing = e != 0;
}
