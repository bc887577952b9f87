#include "console.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

// The power-on state: blanks, light grey on black, the cursor home.
constexpr console_state power_on() {
    console_state s{};
    for (auto& row : s.grid)
        for (cell& c : row) c = {U' ', light_grey, black};
    s.fg = light_grey;
    s.bg = black;
    return s;
}

console_state st = power_on();
constexpr std::uint32_t all_rows = all_screen_rows;
std::uint32_t dirty_rows = all_rows;
int pending = -1;  // scan code of an extended key not yet read
int shown_rows = screen_rows;
bool unsaved = false;
bool ending = false;

std::string script;
std::size_t script_pos = 0;

console_task deferred = nullptr;
void* deferred_context = nullptr;

int script_reader(unsigned char out[2]) {
    console_run_deferred();
    if (script_pos >= script.size()) {
        ending = true;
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

// Of a byte written through ccout, only printable ASCII reaches the grid:
// anything else read from a file could otherwise turn into a terminal
// control sequence.  With is_letter below, the one rule of what the grid
// holds; the terminal ends only decide how a letter fits their cells.
unsigned char printable(unsigned char c) { return (c >= 32 && c < 127) ? c : '?'; }

void put_cell(char32_t c) {
    if (st.cur_x >= screen_cols) {
        st.cur_x = 0;
        ++st.cur_y;
    }
    if (st.cur_y >= screen_rows) {
        std::memmove(&st.grid[0], &st.grid[1], sizeof(st.grid[0]) * (screen_rows - 1));
        for (cell& c2 : st.grid[screen_rows - 1])
            c2 = {U' ', static_cast<unsigned char>(st.fg), static_cast<unsigned char>(st.bg)};
        st.cur_y = screen_rows - 1;
        dirty_rows = all_rows;
    }
    dirty_rows |= std::uint32_t{1} << st.cur_y;
    st.grid[st.cur_y][st.cur_x] = {c, static_cast<unsigned char>(st.fg), static_cast<unsigned char>(st.bg)};
    ++st.cur_x;
}

void put_one(unsigned char c) { put_cell(printable(c)); }

// The letters a terminal could take for something else: C0 and C1 controls,
// DEL, and what is no code point (surrogates, beyond U+10FFFF).
bool is_letter(char32_t c) {
    return c >= 0x20 && c != 0x7f && !(c >= 0x80 && c < 0xa0) && !(c >= 0xd800 && c < 0xe000) && c <= 0x10ffff;
}

// The letter that starts at s[i], and its length in bytes; a byte that
// starts none is taken alone and gives 0, which is no letter.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b < 0x80) return b;
    const std::size_t n = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc2 ? 2 : 0;
    if (n == 0 || n > 4 || i + n > s.size()) return 0;
    char32_t c = b & (0x7f >> n);
    for (std::size_t k = 1; k < n; ++k) {
        const auto t = static_cast<unsigned char>(s[i + k]);
        if ((t & 0xc0) != 0x80) return 0;
        c = (c << 6) | (t & 0x3f);
    }
    // An overlong form is no letter either.
    if ((n == 3 && c < 0x800) || (n == 4 && c < 0x10000)) return 0;
    len = n;
    return c;
}

// Writes the characters that fit on the cursor's row, with no wrap or scroll
// to look out for; returns how many it took (0 when the cursor stands past
// the row's end or below the screen).
std::size_t put_on_row(const char* s, std::size_t n) {
    if (st.cur_x >= screen_cols || st.cur_y >= screen_rows) return 0;
    const std::size_t k = std::min(n, static_cast<std::size_t>(screen_cols - st.cur_x));
    const auto fg = static_cast<unsigned char>(st.fg), bg = static_cast<unsigned char>(st.bg);
    cell* to = &st.grid[st.cur_y][st.cur_x];
    for (std::size_t i = 0; i < k; ++i) to[i] = {printable(static_cast<unsigned char>(s[i])), fg, bg};
    dirty_rows |= std::uint32_t{1} << st.cur_y;
    st.cur_x += static_cast<int>(k);
    return k;
}

// Cells are compared as bytes: a cell must have no padding.
static_assert(std::has_unique_object_representations_v<cell>);
bool same(const cell& a, const cell& b) { return std::memcmp(&a, &b, sizeof(cell)) == 0; }

// The cells where two rows first and last differ; false when they are equal.
bool differing_span(const cell* a, const cell* b, int& first, int& last) {
    // Most rows written hold what they held (a list drawn again whole): one
    // memcmp of the row settles those, the library's compare being wider
    // than a cell.
    if (std::memcmp(a, b, sizeof(cell) * screen_cols) == 0) return false;
    int i = 0;
    while (same(a[i], b[i])) ++i;
    int j = screen_cols - 1;
    while (same(a[j], b[j])) --j;
    first = i;
    last = j;
    return true;
}

console_buf ccout_buf;

}  // namespace

std::ostream ccout(&ccout_buf);
console_buf& ccbuf = ccout_buf;

const console_state& console() { return st; }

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
        int first = 0, last = 0;
        if (!differing_span(now, old, first, last)) continue;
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
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
        const std::size_t k = put_on_row(s, left);
        if (k == 0) {
            put_one(static_cast<unsigned char>(*s));  // wraps or scrolls first
            ++s;
            --left;
        } else {
            s += k;
            left -= k;
        }
    }
    return n;
}

void clrscr() {
    for (auto& row : st.grid)
        for (cell& c : row)
            c = {' ', static_cast<unsigned char>(st.fg), static_cast<unsigned char>(st.bg)};
    st.cur_x = 0;
    st.cur_y = 0;
    st.cursor_shown = false;
    st.rest_x = 0;
    st.rest_y = 0;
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

void rest_cursor(int x, int y) {
    if (x < 1 || x > screen_cols || y < 1 || y > screen_rows) return;
    st.rest_x = x - 1;
    st.rest_y = y - 1;
}

void textcolor(int c) { st.fg = c & 15; }
void textbackground(int c) { st.bg = c & 7; }
void putch(int c) { put_one(static_cast<unsigned char>(c)); }

void cputs_letters(std::string_view utf8) {
    for (std::size_t i = 0, len = 1; i < utf8.size(); i += len) {
        const char32_t c = decode(utf8, i, len);
        put_cell(is_letter(c) ? c : U'?');
    }
}

std::size_t letter_bytes(std::string_view utf8, std::size_t i) {
    std::size_t len = 1;
    decode(utf8, i, len);
    return len;
}

std::size_t letter_count(std::string_view utf8) {
    std::size_t n = 0;
    for (std::size_t i = 0, len = 1; i < utf8.size(); i += len, ++n) decode(utf8, i, len);
    return n;
}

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
    shown_rows = screen_rows;
    unsaved = false;
    ending = false;
    deferred = nullptr;
}

void console_attach(key_reader r) { reader = r ? r : script_reader; }

void console_defer(console_task task, void* context) {
    deferred = task;
    deferred_context = context;
}

bool console_run_deferred() {
    const console_task task = deferred;
    if (task == nullptr) return false;
    deferred = nullptr;  // taken first: the task may leave another
    task(deferred_context);
    return true;
}

void console_set_shown_rows(int rows) { shown_rows = std::clamp(rows, min_screen_rows, screen_rows); }
int console_shown_rows() { return shown_rows; }
void console_set_unsaved(bool u) { unsaved = u; }
bool console_unsaved() { return unsaved; }
void console_set_ending() { ending = true; }
bool console_ending() { return ending; }

void console_script(std::string_view keys) {
    script.assign(keys);
    script_pos = 0;
    pending = -1;
    ending = false;
    reader = script_reader;
}

std::size_t console_script_left() { return script.size() - script_pos; }

std::string_view row_text(int row, char* buf) {
    for (int c = 0; c < screen_cols; ++c) {
        const char32_t ch = st.grid[row - 1][c].ch;
        buf[c] = ch < 0x80 ? static_cast<char>(ch) : '?';
    }
    return {buf, static_cast<std::size_t>(screen_cols)};
}
