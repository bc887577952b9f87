// The painter of the terminfo end, apart from terminfo: it brings a
// terminal up to the console grid with what the terminal offers, named in
// a capabilities struct, and hands the bytes to an output sink.  The POSIX
// end fills both from terminfo and writes the bytes; tests fill them with a
// fake terminal's and read the bytes back.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "console_state.h"

// What a terminal offers, in terminfo's names.  A capability is null where
// the terminal has none.  The parameterised ones return the capability
// formatted for their arguments (0-based rows and columns) in a buffer that
// the next call of any of them may overwrite, as terminfo's tiparm does.
struct term_caps {
    int rows = 0;  // the terminal's size now
    int cols = 0;
    int colors = 0;     // 0 when it has none
    bool bce = false;   // erasing fills with the current background
    bool am = false;    // writing the last column wraps...
    bool xenl = false;  // ...only when the next character comes
    const char* cr = nullptr;     // to column 0
    const char* cud1 = nullptr;   // one row down
    const char* ind = nullptr;    // scroll the region up one row
    const char* ri = nullptr;     // scroll it down one row
    const char* el = nullptr;     // erase to the end of the row
    const char* clear = nullptr;  // clear the screen, cursor home
    const char* sgr0 = nullptr;   // normal attributes
    const char* op = nullptr;     // the terminal's own colour pair
    const char* bold = nullptr;
    const char* rev = nullptr;
    const char* civis = nullptr;  // cursor hidden
    const char* cnorm = nullptr;  // cursor shown
    const char* (*cup)(int row, int col) = nullptr;     // to (row, col)
    const char* (*hpa)(int col) = nullptr;              // to a column of the row
    const char* (*cuf)(int n) = nullptr;                // n columns right
    const char* (*csr)(int top, int bottom) = nullptr;  // the scrolling region
    const char* (*setaf)(int colour) = nullptr;         // ANSI colour numbers
    const char* (*setab)(int colour) = nullptr;
    // The bytes that show letter c, beyond ASCII, in one cell (at most
    // letter_bytes of them); 0 when the terminal cannot show it so (its
    // character set lacks it, or it takes two cells or none).  Null: the
    // terminal shows ASCII only.
    static constexpr int letter_bytes = 8;
    int (*letter)(char32_t c, char out[letter_bytes]) = nullptr;
};

// Where the painter's bytes go: text is appended to `bytes` as it is, and a
// capability through cap(), which the terminfo end overrides to send it
// through tputs (which turns the padding some terminals ask for into what
// they expect instead of sending it as text).
class term_sink {
public:
    virtual ~term_sink() = default;
    virtual void cap(const char* s) { bytes += s; }
    std::string bytes;
};

class term_painter {
public:
    // Both are kept by reference: the end updates `caps` after a resize.
    term_painter(const term_caps& caps, term_sink& out) : caps_(caps), out_(out) {}

    // Nothing of what the terminal shows is known any more (just taken
    // over, resized, given back and taken again): not its cells, colours or
    // cursor.  The next paint clears the screen and paints every cell.
    void forget();

    // Brings the terminal up to the console: `written` marks the rows the
    // console wrote since the last paint (bit r for row r).  The text cursor
    // ends where text_cursor_of(console()) says.
    void paint(std::uint32_t written);
    // The too-small notice `text` on a cleared screen, instead of the grid,
    // on as many rows as it takes at the terminal's width.
    void show_too_small(const char* text);

    // Normal attributes and the terminal's own colours.
    void reset_attributes();
    void set_cursor_visible(bool on);

private:
    // How one cell looks on the terminal.
    struct look {
        char32_t ch;  // ASCII, or a letter the terminal shows in one cell
        unsigned char fg;
        unsigned char bg;
        std::uint16_t spare = 0;  // no padding: rows of looks are compared as bytes
        // As bytes too: one compare of the whole look, not one per member.
        bool operator==(const look& o) const { return std::memcmp(this, &o, sizeof(look)) == 0; }
    };
    look look_of(const cell& c) const;
    void send_letter(char32_t ch);
    static bool rows_equal(const look* a, const look* b);

    void emit(const char* cap);
    void set_colors(unsigned char fg, unsigned char bg);
    bool fits_current_colors(const look& l) const;
    std::string along_from_0(int col) const;
    void move_to(int r, int c);
    void put(int r, int c, const look& l);
    std::uint32_t scroll_if_cheaper(std::uint32_t changed);
    bool blank_to_end(const look* row, int col) const;
    void clear_to_end(int r, int col, unsigned char bg);
    void paint_row(int r, int first, int last);
    void clear_in_black();

    const term_caps& caps_;
    term_sink& out_;
    cell_grid grid_ = {};                       // the console grid as last painted
    look want_[screen_rows][screen_cols] = {};  // the looks of grid_'s cells
    look on_screen_[screen_rows][screen_cols] = {}; // what the terminal shows now, when known
    bool known_ = false;
    int fg_ = -1;  // the terminal's colours now, -1 when unknown
    int bg_ = -1;
    bool bold_ = false;
    int row_ = -1;  // the terminal's cursor, -1 when unknown
    int col_ = -1;
    int cursor_on_ = -1;  // -1 unknown
};
