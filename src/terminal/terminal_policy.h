// What both terminal ends decide alike, whatever they run on: the key bytes
// of the PC keyboard's extended keys, how a cell looks when its text cannot
// be seen, where the text cursor stands, and what happens while the
// terminal is too small for the grid.  Platform-free, so it is tested on
// every platform; each end only names its own keys and draws.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "console_state.h"

// ---- keys --------------------------------------------------------------

// The keys of the PC keyboard that arrive as a 0 byte and a scan code, in
// the order of their scan codes' table below.
// An Alt chord is one of them too: a PC gives Alt and a key as a scan
// code, which no screen acts on.  Every chord is given as one code, Alt+Q's
// 16, so that none is read as a digit (Alt+B, N and M have the scan codes
// of '0' to '2'), an Enter or an Esc by the line editor, which judges a
// scan code as a typed character; a question takes it for "any other key".
enum class pc_key : unsigned char {
    up, down, left, right, home, end, page_up, page_down, insert, del,
    f1, f2, f3, f4, f5, f6, f7, f8, f9, f10, alt_chord,
};

// Scan codes of the PC keyboard, in pc_key's order; F1 to F10 are 59 to 68.
inline constexpr unsigned char pc_scan_codes[] = {Up,   Down, Left, Right, Home, End, PgUp,
                                                  PgDn, Ins,  Del,  59,    60,   61,  62,
                                                  63,   64,   65,   66,    67,   68,  16};
static_assert(sizeof pc_scan_codes == static_cast<int>(pc_key::alt_chord) + 1);

// The bytes of an extended key: 0, then its scan code; returns 2.
inline int extended_key_bytes(pc_key k, unsigned char out[2]) {
    out[0] = 0;
    out[1] = pc_scan_codes[static_cast<int>(k)];
    return 2;
}

// F1 to F10 by number, 1 to 10.
pc_key function_key(int n);

// The byte of a key that types a character, code 1 to 255; returns 1, or 0
// for any other code: a bare 0 byte would read as the start of an extended
// key, and characters beyond one byte mean nothing to the editor.
int character_key_bytes(unsigned code, unsigned char out[2]);

// ---- looks -------------------------------------------------------------

// Text drawn in its own background colour is shown as a blank: some
// terminals raise the contrast of such text and would show it, and a
// blank's text colour cannot be seen, so a change of it alone is no change.
inline bool looks_blank(const cell& c) { return c.ch == ' ' || c.fg == c.bg; }

// Whether a letter beyond ASCII takes exactly one cell of a console that
// holds one UTF-16 unit a cell (the Win32 console): not a letter beyond
// U+FFFF, nor one that takes two cells (the wide East Asian scripts) or
// none (combining marks, format characters).
bool takes_one_console_cell(char32_t c);

// The bar shows where the user is in a list; the text cursor is shown only
// where digits are being typed (the console's cursor service placed it).
// Hidden, it rests on what takes the keys, for screen readers and Braille
// displays, which follow the terminal's cursor.
struct text_cursor {
    bool shown;
    int row;  // 0-based, inside the grid
    int col;
};
inline text_cursor text_cursor_of(const console_state& c) {
    const int row = c.cursor_shown ? c.cur_y : c.rest_y;
    const int col = c.cursor_shown ? c.cur_x : c.rest_x;
    return {c.cursor_shown, std::clamp(row, 0, screen_rows - 1), std::clamp(col, 0, screen_cols - 1)};
}

// ---- a terminal smaller than the grid ----------------------------------

// The grid's columns and the rows its screens and notices need.
inline bool fits_grid(int cols, int rows) { return cols >= screen_cols && rows >= min_screen_rows; }

// The rows of the grid a terminal of `rows` rows shows.
inline int shown_rows_of(int rows) { return std::clamp(rows, min_screen_rows, screen_rows); }

// What a terminal end calls itself in the notice: a terminal, or on
// Windows a console window.
enum class screen_word { terminal, window };

// The notice shown at the top-left instead of the grid.  Keys typed blind
// are dropped: the screen they would act on cannot be seen.  The way out
// is Esc; with edits not saved it is N instead, which no one presses by
// habit, where backing out with Esc is one.
const char* too_small_text(screen_word w, bool unsaved);
// Whether the key read while the notice is shown quits.
bool too_small_quits(const unsigned char bytes[2], int n, bool unsaved);

// `text` on rows of `cols` columns, at most `rows` of them: broken at the
// blanks, a word kept whole where it fits a row (a longer one is cut at
// the row's end); what does not fit in `rows` is left out.
std::vector<std::string> wrapped_rows(std::string_view text, int cols, int rows);

// Leaving from the notice ends the program the way a finished key script
// does: from then on the end answers every read with Esc, shows nothing,
// the console is ending, and every loop of the program unwinds to its
// ordinary end without asking anything, status 0.  Whether it is quitting
// is the console's ending mark, set nowhere else by a terminal end.
class quit_by_escape {
public:
    static void start() { console_set_ending(); }
    static bool quitting() { return console_ending(); }
    // The Esc every read gets once quitting; returns 1.
    static int answer(unsigned char out[2]) {
        out[0] = Esc;
        return 1;
    }
};
