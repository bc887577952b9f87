#include "console.h"

#include <cstring>
#include <string>

namespace {

console_state st;
std::uint32_t dirty_rows = 0;
constexpr std::uint32_t all_rows = (std::uint32_t{1} << screen_rows) - 1;
int pending = -1;  // scan code of an extended key not yet read

std::string script;
std::size_t script_pos = 0;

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

void put_one(unsigned char c) {
    if (st.cur_x >= screen_cols) {
        st.cur_x = 0;
        ++st.cur_y;
    }
    if (st.cur_y >= screen_rows) {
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

struct console_init {
    console_init() { console_reset(); }
};

}  // namespace

// The stream and its buffer come first among the program's objects, so
// everything constructed later may already write to the screen.
static console_buf ccout_buf __attribute__((init_priority(101)));
std::ostream ccout __attribute__((init_priority(101))) (&ccout_buf);
console_buf& ccbuf = ccout_buf;
static console_init console_initialised __attribute__((init_priority(101)));

const console_state& console() { return st; }

std::uint32_t console_take_dirty_rows() {
    const std::uint32_t d = dirty_rows;
    dirty_rows = 0;
    return d;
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
    clrscr();
    pending = -1;
}

void console_attach(key_reader r) { reader = r ? r : script_reader; }

void console_script(std::string_view keys) {
    script.assign(keys);
    script_pos = 0;
    pending = -1;
    reader = script_reader;
}

std::size_t console_script_left() { return script.size() - script_pos; }

std::string_view row_text(int row, char* buf) {
    for (int c = 0; c < screen_cols; ++c) buf[c] = static_cast<char>(st.grid[row - 1][c].ch);
    return {buf, static_cast<std::size_t>(screen_cols)};
}
