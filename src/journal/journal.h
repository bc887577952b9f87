// The journal of unsaved values: after every value the store accepts, the
// editor has the store's unsaved values written to a file of its own in the
// state folder (statefile.h), one file per game folder and running editor,
// so that however the program ends they are there at its next start.  The
// file is removed when nothing is unsaved any more.  At start the journals
// of this folder that no running editor holds are found, to be offered.
#pragma once

#include <string>
#include <vector>

#include "iniedit.h"
#include "journal_text.h"
#include "statefile.h"

// A journal an earlier editor left, held by this one while it decides.
struct left_journal {
    held_file file;
    std::string path;                   // as named to the user
    journal_read text;
    std::vector<journal_value> differing;  // its values the store does not hold yet
};

class journal {
public:
    // Opens the state folder for the journals of the game folder `folder`
    // (its full path): 0, or why they cannot be kept.
    int start(const std::string& folder);
    bool started() const { return state.is_open(); }
    // The state folder as named to the user.
    const std::string& folder_path() const { return state.path(); }

    // The journals of this folder that no running editor holds, newest
    // first, each compared with `store` (rules.ini just read).  Each is
    // held until it is taken in, discarded or goes out of scope.  Leftover
    // temporaries of ended editors are removed on the way.
    std::vector<left_journal> left_behind(const ini& store);
    // Its values become the user's edits in `store`, and the journal this
    // editor's (the first taken in; a later one goes once keep() has
    // written its values into this editor's).
    void take_in(left_journal& j, ini& store);
    // Removes it: the user let its values go.
    void discard(left_journal& j);

    // Writes the store's unsaved values as this editor's journal, or
    // removes the journal when there are none; 0, or why it failed.
    int keep(const ini& store);
    // Removes this editor's journal: its values are saved or let go.
    void drop();

private:
    std::string own_name(int attempt) const;
    std::string text_of(const ini& store);

    state_folder state;
    std::string game_folder, prefix;
    held_file own;
    std::vector<held_file> taken;  // taken in besides own, removed after the next keep()
    // The digest of rules.ini's bytes, worked out again only when they
    // change: not for every value accepted.
    std::string rules_digest;
    unsigned long long digest_of_version = 0;
    bool have_digest = false;
};
