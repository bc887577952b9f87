// The keys as the menu loops and the questions read them.
#pragma once

class menu;

// A key as the menu loops see it: an extended key's two bytes decoded once;
// N (either case) is the questions' "no".  The line editor alone reads the
// key bytes themselves (line_editor.h says why).
enum class key { up, down, enter, esc, n, other };
key read_key();
// The same, with the hidden cursor resting on the selected entry of `focus`,
// the list that takes the key.
key read_key_on(const menu& focus);

// Up and Down move a list's bar, alike in every loop; whether `k` was one.
bool move_bar(menu& list, key k);
