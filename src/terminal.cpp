#include "terminal.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include "console_state.h"

// ncurses' macros of these names would shadow ours.
#undef getch
#undef lines
#undef columns

// curses sets up the terminal (modes, keypad, alternate screen) and reads
// the keys; the grid is painted with the terminal's own capabilities, so that
// each key sends only the cells that changed, in as few bytes as the
// terminal allows, and nothing more.

namespace {

volatile std::sig_atomic_t caught_signal = 0;

void on_signal(int sig) { caught_signal = sig; }

// PC palette index to ANSI colour number.
constexpr int ansi_of[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr unsigned char any_fg = 255;    // a blank looks the same in any text colour
constexpr unsigned char unknown_bg = 254;  // never equal to a colour we draw

// How one cell looks on the terminal.
struct look {
    unsigned char ch;
    unsigned char fg;
    unsigned char bg;
    bool operator==(const look&) const = default;
};

// Text drawn in its own background colour is sent as a blank: some terminals
// raise the contrast of such text and would show it.
look look_of(const cell& c) {
    if (c.ch == ' ' || c.fg == c.bg) return {' ', any_fg, c.bg};
    return {c.ch, c.fg, c.bg};
}

using screen_looks = look[screen_rows][screen_cols];

struct painter {
    screen_looks shown;       // what the terminal shows now, when known
    bool known = false;
    int fg = -1;              // the terminal's colours now, -1 when unknown
    int bg = -1;
    bool bold = false;
    int row = -1;             // the terminal's cursor, -1 when unknown
    int col = -1;
    int cursor_on = -1;  // -1 unknown
    int colors = 0;
    std::string out;
};

painter paint_state;
SCREEN* screen_ = nullptr;  // the terminal curses set up for us

// A capability the terminal has: terminfo marks a cancelled one with -1.
bool have(const char* cap) { return cap != nullptr && cap != reinterpret_cast<const char*>(-1); }

int put_byte(int c) {
    paint_state.out += static_cast<char>(c);
    return c;
}

// Capabilities go through tputs, which turns the padding some terminals
// ask for into what they expect instead of sending it as text.
void emit(const char* cap) {
    if (have(cap)) tputs(cap, 1, put_byte);
}

void emit1(const char* cap, int a) {
    if (have(cap)) emit(tiparm(cap, a));
}

void emit2(const char* cap, int a, int b) {
    if (have(cap)) emit(tiparm(cap, a, b));
}

void flush_out() {
    std::string& o = paint_state.out;
    std::size_t done = 0;
    while (done < o.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, o.data() + done, o.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            break;  // the terminal is gone; nothing more to show
    }
    o.clear();
}

// Back to the terminal's normal attributes and colours.
void reset_attributes() {
    emit(exit_attribute_mode);
    emit(orig_pair);
    paint_state.fg = paint_state.bg = -1;
    paint_state.bold = false;
}

void set_colors(unsigned char fg, unsigned char bg) {
    painter& p = paint_state;
    if (p.colors < 8) {
        // No colours: the bar is shown in reverse video.
        const int want = bg != 0 ? 1 : 0;
        if (want != p.bg) {
            if (want)
                emit(enter_reverse_mode);
            else
                emit(exit_attribute_mode);
            p.bg = want;
        }
        return;
    }
    if (fg != any_fg) {
        const bool want_bold = (fg & 8) && p.colors < 16;
        if (p.bold && !want_bold) reset_attributes();
        if (want_bold && !p.bold) {
            emit(enter_bold_mode);
            p.bold = true;
        }
        if (fg != p.fg) {
            const int n = ansi_of[fg & 7] + ((fg & 8) && p.colors >= 16 ? 8 : 0);
            emit1(set_a_foreground, n);
            p.fg = fg;
        }
    }
    if (bg != p.bg) {
        emit1(set_a_background, ansi_of[bg & 7]);
        p.bg = bg;
    }
}

bool fits_current_colors(const look& l) {
    const painter& p = paint_state;
    if (p.colors < 8) return (l.bg != 0 ? 1 : 0) == p.bg;
    return l.bg == p.bg && (l.fg == any_fg || l.fg == p.fg);
}

std::string parm1(const char* cap, int a) { return have(cap) ? tiparm(cap, a) : std::string(); }

// The cheapest way the terminal offers to get from where the cursor is to
// (r, c): the absolute address, or a hop along the row, or to the next row.
void move_to(int r, int c) {
    painter& p = paint_state;
    if (p.row == r && p.col == c) return;
    std::string best = tiparm(cursor_address, r, c);
    auto consider = [&](std::string cand) {
        if (!cand.empty() && cand.size() < best.size()) best = std::move(cand);
    };
    // From column 0 of a row to column c of the same row.
    auto along_from_0 = [&](int col) -> std::string {
        if (col == 0) return std::string();
        std::string right = parm1(parm_right_cursor, col), absolute = parm1(column_address, col);
        if (right.empty() || (!absolute.empty() && absolute.size() < right.size())) return absolute;
        return right;
    };
    if (p.row == r && p.col >= 0) {
        if (c > p.col) consider(parm1(parm_right_cursor, c - p.col));
        consider(parm1(column_address, c));
        if (c == 0 && have(carriage_return)) consider(carriage_return);
    }
    if (p.row >= 0 && r == p.row + 1 && have(carriage_return) && have(cursor_down)) {
        const std::string tail = along_from_0(c);
        if (c == 0 || !tail.empty()) consider(std::string(carriage_return) + cursor_down + tail);
    }
    emit(best.c_str());
    p.row = r;
    p.col = c;
}

void put(int r, int c, const look& l) {
    painter& p = paint_state;
    // A short hop along the row is cheaper written over than jumped: rewrite
    // the unchanged cells between when they are in the colours now set.
    if (p.row == r && p.col >= 0 && p.col < c && c - p.col <= 4) {
        bool same = true;
        for (int k = p.col; k < c && same; ++k) same = fits_current_colors(p.shown[r][k]);
        if (same)
            for (; p.col < c; ++p.col) p.out += static_cast<char>(p.shown[r][p.col].ch);
    }
    move_to(r, c);
    set_colors(l.fg, l.bg);
    p.out += static_cast<char>(l.ch);
    p.shown[r][c] = l;
    ++p.col;
    if (p.col >= COLS) p.row = p.col = -1;  // wrap state differs between terminals
}

bool rows_equal(const look* a, const look* b) { return std::equal(a, a + screen_cols, b); }

// When a block of rows reappears moved up or down (a scrolled list), move it
// with the terminal's scrolling region instead of drawing it again.
void scroll_if_cheaper(const screen_looks& want) {
    painter& p = paint_state;
    if (!have(change_scroll_region) || !have(scroll_forward) || !have(scroll_reverse))
        return;
    int best_gain = 0, best_a = 0, best_b = 0, best_k = 0;
    for (int k = -(screen_rows - 1); k < screen_rows; ++k) {
        if (k == 0) continue;
        int a = -1, gain = 0;
        for (int r = 0; r <= screen_rows; ++r) {
            const bool match = r < screen_rows && r + k >= 0 && r + k < screen_rows &&
                               rows_equal(want[r], p.shown[r + k]);
            if (match) {
                if (a < 0) a = r, gain = 0;
                if (!rows_equal(want[r], p.shown[r])) ++gain;
            } else if (a >= 0) {
                if (gain > best_gain) best_gain = gain, best_a = a, best_b = r - 1, best_k = k;
                a = -1;
            }
        }
    }
    if (best_gain < 3) return;
    const int k = best_k;
    const int top = k > 0 ? best_a : best_a + k;
    const int bottom = k > 0 ? best_b + k : best_b;
    const int m = k > 0 ? k : -k;
    // Vacated rows take the current background where the terminal erases
    // in it; black is what the grid's blanks need.
    set_colors(any_fg, 0);
    emit2(change_scroll_region, top, bottom);
    p.row = p.col = -1;
    move_to(k > 0 ? bottom : top, 0);
    for (int i = 0; i < m; ++i) emit(k > 0 ? scroll_forward : scroll_reverse);
    emit2(change_scroll_region, 0, LINES - 1);
    p.row = p.col = -1;
    const look vacated = {' ', any_fg, back_color_erase ? static_cast<unsigned char>(0) : unknown_bg};
    if (k > 0) {
        for (int r = top; r <= bottom - m; ++r) std::copy_n(p.shown[r + m], screen_cols, p.shown[r]);
        for (int r = bottom - m + 1; r <= bottom; ++r) std::fill_n(p.shown[r], screen_cols, vacated);
    } else {
        for (int r = bottom; r >= top + m; --r) std::copy_n(p.shown[r - m], screen_cols, p.shown[r]);
        for (int r = top; r < top + m; ++r) std::fill_n(p.shown[r], screen_cols, vacated);
    }
}

// Whether a row holds only blanks of one background from col on, and more
// of them than an erase costs.
bool blank_to_end(const look* row, int col) {
    if (!have(clr_eol) || !back_color_erase) return false;
    for (int k = col; k < screen_cols; ++k)
        if (row[k].ch != ' ' || row[k].bg != row[col].bg) return false;
    return screen_cols - col > 4;
}

void clear_to_end(int r, int col, unsigned char bg) {
    painter& p = paint_state;
    move_to(r, col);
    set_colors(any_fg, bg);
    emit(clr_eol);
    std::fill(p.shown[r] + col, p.shown[r] + screen_cols, look{' ', any_fg, bg});
}

void set_cursor_visible(bool on) {
    painter& p = paint_state;
    if (p.cursor_on == (on ? 1 : 0)) return;
    emit(on ? cursor_normal : cursor_invisible);
    p.cursor_on = on ? 1 : 0;
}

constexpr const char* too_small = "dvedit needs an 80x25 terminal";

bool big_enough() { return LINES >= screen_rows && COLS >= screen_cols; }

void clear_in_black() {
    painter& p = paint_state;
    reset_attributes();
    set_colors(any_fg, 0);
    emit(clear_screen);
    p.row = p.col = 0;
    const look blank = {' ', any_fg, back_color_erase ? static_cast<unsigned char>(0) : unknown_bg};
    for (auto& row : p.shown) std::fill_n(row, screen_cols, blank);
    p.known = true;
}

void present() {
    painter& p = paint_state;
    if (!big_enough()) {
        reset_attributes();
        emit(clear_screen);
        emit2(cursor_address, 0, 0);
        p.out.append(too_small, std::min<std::size_t>(std::strlen(too_small), COLS > 0 ? COLS : 0));
        set_cursor_visible(false);
        p.known = false;
        p.row = p.col = -1;
        flush_out();
        return;
    }
    const console_state& c = console();
    screen_looks want;
    for (int r = 0; r < screen_rows; ++r)
        for (int col = 0; col < screen_cols; ++col) want[r][col] = look_of(c.grid[r][col]);
    if (!p.known) clear_in_black();
    scroll_if_cheaper(want);
    // The bottom-right cell of a terminal that wraps at once would scroll
    // the whole screen when written.
    const bool skip_last = auto_right_margin && !eat_newline_glitch && LINES == screen_rows &&
                           COLS == screen_cols;
    for (int r = 0; r < screen_rows; ++r) {
        if (rows_equal(want[r], p.shown[r])) continue;
        for (int col = 0; col < screen_cols; ++col) {
            if (want[r][col] == p.shown[r][col]) continue;
            if (skip_last && r == screen_rows - 1 && col == screen_cols - 1) continue;
            if (blank_to_end(want[r], col)) {
                clear_to_end(r, col, want[r][col].bg);
                break;
            }
            put(r, col, want[r][col]);
        }
    }
    // The bar shows where the user is in a list; the text cursor is shown
    // only where digits are being typed.
    if (c.cursor_shown) {
        move_to(std::min(c.cur_y, screen_rows - 1), std::min(c.cur_x, screen_cols - 1));
        set_cursor_visible(true);
    } else {
        set_cursor_visible(false);
    }
    flush_out();
}

// Give the terminal back in its normal state.
void restore_terminal() {
    reset_attributes();
    set_cursor_visible(true);
    flush_out();
    endwin();
}

[[noreturn]] void die_of(int sig) {
    restore_terminal();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    std::_Exit(128 + sig);
}

// Curses key to PC key bytes; returns how many bytes, 0 for a key that has
// none.
int translate(int k, unsigned char out[2]) {
    auto ext = [&](int scan) {
        out[0] = 0;
        out[1] = static_cast<unsigned char>(scan);
        return 2;
    };
    switch (k) {
        case KEY_UP: return ext(Up);
        case KEY_DOWN: return ext(Down);
        case KEY_LEFT: return ext(Left);
        case KEY_RIGHT: return ext(Right);
        case KEY_HOME: return ext(Home);
        case KEY_END: return ext(End);
        case KEY_PPAGE: return ext(PgUp);
        case KEY_NPAGE: return ext(PgDn);
        case KEY_IC: return ext(Ins);
        case KEY_DC: return ext(Del);
        case KEY_ENTER:
        case '\r':
        case '\n': out[0] = Enter; return 1;
        case KEY_BACKSPACE:
        case 8:
        case 127: out[0] = Bkspace; return 1;
        default: break;
    }
    if (k >= KEY_F(1) && k <= KEY_F(10)) return ext(59 + (k - KEY_F(1)));
    // A bare 0 byte would read as the start of an extended key.
    if (k > 0 && k < 256) {
        out[0] = static_cast<unsigned char>(k);
        return 1;
    }
    return 0;
}

// After a resize curses has its own picture of the screen to bring out;
// let it, then paint ours again from scratch.
void after_resize() {
    reset_attributes();
    flush_out();
    clearok(curscr, TRUE);
    refresh();
    paint_state.known = false;
    paint_state.row = paint_state.col = -1;
    paint_state.cursor_on = -1;
}

int terminal_reader(unsigned char out[2]) {
    if (caught_signal) die_of(caught_signal);
    present();
    for (;;) {
        const int k = wgetch(stdscr);
        if (caught_signal) die_of(caught_signal);
        if (k == ERR) continue;  // interrupted or timed out: look again
        if (k == KEY_RESIZE) {
            after_resize();
            present();
            continue;
        }
        if (k == 3) die_of(SIGINT);  // Ctrl-C, read as a byte in raw mode
        if (!big_enough()) continue;  // keys typed blind are dropped
        const int n = translate(k, out);
        if (n > 0) return n;
    }
}

}  // namespace

terminal::terminal() {
    // Our handlers go in before curses starts, so it leaves them alone.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocked key read wakes up
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);

    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
    screen_ = newterm(nullptr, stdout, stdin);
    if (screen_ == nullptr) return;
    set_term(screen_);
    // A terminal that cannot place the cursor cannot show the editor.
    if (!have(cursor_address) || !have(clear_screen)) {
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        return;
    }
    active = true;
    // Raw: Ctrl-C and Ctrl-Z arrive as bytes; Ctrl-C ends the program
    // cleanly, and nothing suspends it behind the painter's back.
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(25);
    // Terminals differ in whether they honour the keypad mode: accept the
    // arrows and Home/End in both their normal and application forms, so an
    // arrow key can never be taken for Escape.
    const struct {
        const char* seq;
        int key;
    } extra_keys[] = {{"\033[A", KEY_UP},   {"\033[B", KEY_DOWN}, {"\033[C", KEY_RIGHT},
                      {"\033[D", KEY_LEFT}, {"\033[H", KEY_HOME}, {"\033[F", KEY_END},
                      {"\033OA", KEY_UP},   {"\033OB", KEY_DOWN}, {"\033OC", KEY_RIGHT},
                      {"\033OD", KEY_LEFT}, {"\033OH", KEY_HOME}, {"\033OF", KEY_END},
                      {"\033[1~", KEY_HOME}, {"\033[4~", KEY_END}, {"\033[2~", KEY_IC},
                      {"\033[3~", KEY_DC},  {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
                      {"\033OM", KEY_ENTER}};
    for (const auto& k : extra_keys) define_key(k.seq, k.key);
    // Wake up now and then so a signal is acted on even if the read restarts.
    timeout(250);
    // curses brings out the alternate screen and the keypad mode here; from
    // now on stdscr is left untouched, so reading keys draws nothing.
    refresh();
    paint_state = painter{};
    const int n = tigetnum("colors");
    paint_state.colors = n > 0 ? n : 0;
    console_attach(terminal_reader);
}

terminal::~terminal() {
    console_attach(nullptr);
    if (active) {
        restore_terminal();
        delscreen(screen_);
    }
}
