/*
 * Keeps the screen as a grid in memory and feeds keys to the program from a replaceable reader.
 * Text sent through ccout or putch ends in put_one, which writes at the shared cursor in the
 * current colours and marks the row in dirty_rows. A terminal end takes that mask and passes it to
 * console_update_copy, which brings the end's own copy up to date and reports the changed spans.
 * Keys go the other way, from the attached reader through getch.
 */
#include "console.h"

#include <cstring>
#include <string>

namespace {

// The power-on state: blanks, light grey on black, the cursor home.
constexpr console_state power_on() {
    console_state s{};
    for (auto& row : s.grid)
        for (cell& c : row) c = {' ', light_grey, black};
    s.fg = light_grey;
    s.bg = black;
    return s;
}

console_state st = power_on();
constexpr std::uint32_t all_rows = all_screen_rows;
std::uint32_t dirty_rows = all_rows;
int pending = -1;  // scan code of an extended key not yet read

std::string script;
std::size_t script_pos = 0;

// A 0 that is the script's last byte is returned alone, so the next read yields Esc in place of a
// scan code.
int script_reader(unsigned char out[2]) {
    if (script_pos >= script.size()) {
        out[0] = Esc;
        return 1;
    }
    out[0] = static_cast<unsigned char>(script[script_pos++]);
    if (out[0] == 0 && script_pos < script.size()) {
        out[1] = static_cast<unsigned char>(script[script_pos++]);
        return 2;
    }
    return 1;
}

key_reader reader = script_reader;

// Only printable ASCII reaches the grid: anything else read from a file
// could otherwise turn into a terminal control sequence.
unsigned char shown(unsigned char c) { return (c >= 32 && c < 127) ? c : '?'; }

// The wrap waits for the next character: writing the last cell of row 25 leaves cur_x at 80 and
// does not scroll. One more character moves the cursor to row index 25, shifts the grid up and
// lands at the start of index 24.
void put_one(unsigned char c) {
    if (st.cur_x >= screen_cols) {
        st.cur_x = 0;
        ++st.cur_y;
    }
    if (st.cur_y >= screen_rows) {
        // Source and destination overlap, which memmove allows and memcpy does not.
        std::memmove(&st.grid[0], &st.grid[1], sizeof(st.grid[0]) * (screen_rows - 1));
        for (cell& c2 : st.grid[screen_rows - 1])
            c2 = {' ', static_cast<unsigned char>(st.fg), static_cast<unsigned char>(st.bg)};
        st.cur_y = screen_rows - 1;
        dirty_rows = all_rows;
    }
    dirty_rows |= std::uint32_t{1} << st.cur_y;
    st.grid[st.cur_y][st.cur_x] = {shown(c), static_cast<unsigned char>(st.fg),
                                   static_cast<unsigned char>(st.bg)};
    ++st.cur_x;
}

// Rows are compared as bytes first: a cell must have no padding.
static_assert(sizeof(cell) == 3);

bool same(const cell& a, const cell& b) { return a.ch == b.ch && a.fg == b.fg && a.bg == b.bg; }

console_buf ccout_buf;

}  // namespace

std::ostream ccout(&ccout_buf);
console_buf& ccbuf = ccout_buf;

const console_state& console() { return st; }

// Reading the mask clears it, so a caller that drops the result loses track of those rows.
std::uint32_t console_take_dirty_rows() {
    const std::uint32_t d = dirty_rows;
    dirty_rows = 0;
    return d;
}

grid_changes console_update_copy(cell_grid& copy, std::uint32_t rows) {
    grid_changes ch{};
    for (int r = 0; r < screen_rows; ++r) {
        if (!(rows & (std::uint32_t{1} << r))) continue;
        const cell* now = st.grid[r];
        cell* old = copy[r];
        if (std::memcmp(now, old, sizeof st.grid[r]) == 0) continue;
        // The row is known to differ here, which is what stops both scans without a bounds check.
        // If only columns 10 and 14 differ, first is 10, last is 14 and five cells are copied.
        int first = 0, last = screen_cols - 1;
        while (same(now[first], old[first])) ++first;
        while (same(now[last], old[last])) --last;
        std::memcpy(old + first, now + first, sizeof(cell) * static_cast<std::size_t>(last - first + 1));
        ch.rows |= std::uint32_t{1} << r;
        ch.span[r] = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last)};
    }
    return ch;
}

void console_buf::gotoxy(int x, int y) { ::gotoxy(x, y); }
void console_buf::textcolor(int c) { ::textcolor(c); }
void console_buf::textbackground(int c) { ::textbackground(c); }

console_buf::int_type console_buf::overflow(int_type c) {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
        put_one(static_cast<unsigned char>(traits_type::to_char_type(c)));
    return traits_type::not_eof(c);
}

std::streamsize console_buf::xsputn(const char* s, std::streamsize n) {
    for (std::streamsize i = 0; i < n; ++i) put_one(static_cast<unsigned char>(s[i]));
    return n;
}

// Blanks take the current colours, so a background must be set before the call to fill the screen.
void clrscr() {
    for (auto& row : st.grid)
        for (cell& c : row)
            c = {' ', static_cast<unsigned char>(st.fg), static_cast<unsigned char>(st.bg)};
    st.cur_x = 0;
    st.cur_y = 0;
    st.cursor_shown = false;
    dirty_rows = all_rows;
}

void gotoxy(int x, int y) {
    // Like the PC console, a position off the screen is ignored.
    if (x < 1 || x > screen_cols || y < 1 || y > screen_rows) return;
    st.cur_x = x - 1;
    st.cur_y = y - 1;
    st.cursor_shown = false;
}

void set_cursor(int row, int col) {
    if (row < 0 || row >= screen_rows || col < 0 || col >= screen_cols) return;
    st.cur_x = col;
    st.cur_y = row;
    st.cursor_shown = true;
}

void hide_cursor() { st.cursor_shown = false; }

void textcolor(int c) { st.fg = c & 15; }
void textbackground(int c) { st.bg = c & 7; }
void putch(int c) { put_one(static_cast<unsigned char>(c)); }

// Up takes two calls: the first returns 0 and keeps 72 in pending, the second returns 72 without
// asking the reader.
int getch() {
    if (pending >= 0) {
        const int c = pending;
        pending = -1;
        return c;
    }
    unsigned char k[2] = {0, 0};
    if (reader(k) == 2) pending = k[1];
    return k[0];
}

void console_reset() {
    st.fg = light_grey;
    st.bg = black;
    // The colours are set first because clrscr fills the grid with them.
    clrscr();
    pending = -1;
}

// Null puts the script reader back.
void console_attach(key_reader r) { reader = r ? r : script_reader; }

void console_script(std::string_view keys) {
    script.assign(keys);
    script_pos = 0;
    // Drops a scan code left from an earlier key, which would otherwise come out ahead of the new
    // script.
    pending = -1;
    reader = script_reader;
}

std::size_t console_script_left() { return script.size() - script_pos; }

// The caller's buf needs room for 80 characters; no terminator is written, the view points into
// buf, and row must be 1 to 25 as it is not checked.
std::string_view row_text(int row, char* buf) {
    for (int c = 0; c < screen_cols; ++c) buf[c] = static_cast<char>(st.grid[row - 1][c].ch);
    return {buf, static_cast<std::size_t>(screen_cols)};
}
