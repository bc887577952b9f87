#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include <curses.h>
#include <poll.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console_state.h"

// ncurses' macros of these names would shadow ours.
#undef getch
#undef lines
#undef columns

// curses sets up the terminal (modes, keypad, alternate screen) and reads
// the keys; the grid is painted here with the terminal's own capabilities.
// On these screens that sends less than ncurses' own refresh: measured at
// 80x25 on the 8-entry main menu and the 34-entry structures list, ncurses'
// refresh sends up to 71 bytes for a bar move, 75.6 bytes per move inside
// the list and up to 241 bytes for a scrolling move; this painter 46, 48.7
// and 99.
//
// The painter keeps a copy of the grid as last painted and of what the
// terminal shows (each cell's look, the colours set, the cursor).  For each
// key it
//   1. compares only the rows the console wrote with its copy: a row that
//      did not change costs nothing, a changed one only between its first
//      and last changed cell;
//   2. when enough rows changed for a scroll to pay, looks within the block
//      of changed rows for rows that reappear shifted (a scrolled list) and
//      moves them with the scrolling region instead of drawing them again;
//   3. sends each changed cell: the cursor moved the cheapest way the
//      terminal offers, a short hop written over instead, colours only when
//      they differ, a blank row end erased in one go;
//   4. shows the text cursor where digits are typed, hides it elsewhere.
//
// Whatever ends the program, the terminal is given back as it was found: by
// endwin on the way out, and from the signal handler itself (with bytes
// prepared beforehand and the saved modes) when a signal ends it, at any
// moment, in the middle of a Save included.

namespace {

// ---- tuning ------------------------------------------------------------

// A hop along the row of up to this many cells is written over with the
// cells it passes (when they are in the colours set) rather than jumped.
constexpr int hop_rewrite_cells = 4;
// A scroll is sent only when it saves redrawing at least this many rows.
constexpr int scroll_min_gain = 3;
// A row ending in at least this many blanks of one background is finished
// with one erase to the end of the line.
constexpr int erase_min_blanks = 5;
// How long a lone Escape byte waits for the rest of a key's sequence.
constexpr int escape_delay_ms = 25;
// A terminal that takes no bytes although it says it is ready is tried this
// many times, this long apart, before the paint is dropped.
constexpr int stalled_wait_ms = 50;
constexpr int stalled_waits = 20;
// The signal handler's whole budget for writing to a terminal that does not
// read: the program ends within a second even then.
constexpr int handler_write_budget_ms = 500;

// PC palette index to ANSI colour number.
constexpr int ansi_of[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr unsigned char any_fg = 255;      // a blank looks the same in any text colour
constexpr unsigned char unknown_bg = 254;  // never equal to a colour we draw

// How one cell looks on the terminal.
struct look {
    unsigned char ch;
    unsigned char fg;
    unsigned char bg;
    bool operator==(const look&) const = default;
};
// Rows of looks are compared as bytes.
static_assert(sizeof(look) == 3);

// Text drawn in its own background colour is sent as a blank: some terminals
// raise the contrast of such text and would show it.
look look_of(const cell& c) {
    if (c.ch == ' ' || c.fg == c.bg) return {' ', any_fg, c.bg};
    return {c.ch, c.fg, c.bg};
}

using screen_looks = look[screen_rows][screen_cols];

struct painter {
    cell_grid grid;      // the console grid as last painted
    screen_looks want;   // the looks of grid's cells
    screen_looks shown;  // what the terminal shows now, when known
    bool known = false;
    int fg = -1;  // the terminal's colours now, -1 when unknown
    int bg = -1;
    bool bold = false;
    int row = -1;  // the terminal's cursor, -1 when unknown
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

// ---- writing to the terminal ------------------------------------------

// Set while a paint is on its way out, so that a signal handler knows the
// terminal may be in the middle of a control sequence.
volatile std::sig_atomic_t writing = 0;

long long now_ms() {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until the terminal takes bytes again, at most timeout_ms (-1: as
// long as it takes).  False when it went away or the time ran out.
bool wait_writable(int timeout_ms) {
    pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
    const int n = ::poll(&pfd, 1, timeout_ms);
    if (n < 0) return errno == EINTR;
    return n > 0 && !(pfd.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// Writes all of [p, p + n) unless the terminal goes away or, with
// limit_ms >= 0, keeps the writer waiting longer than that in all.  A full
// terminal (EAGAIN, when something made it non-blocking) is waited for with
// poll; one that takes nothing although it says it is ready is tried again
// now and then, a limited number of times.  Only async-signal-safe calls,
// for the signal handler's sake.
void write_out(const char* p, std::size_t n, int limit_ms) {
    const long long deadline = limit_ms < 0 ? -1 : now_ms() + limit_ms;
    int idle = 0;  // writes in a row that took nothing
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
            idle = 0;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return;  // the terminal is gone
        int slice = -1;
        if (deadline >= 0) {
            slice = static_cast<int>(deadline - now_ms());
            if (slice <= 0) return;
        }
        if (w == 0) {
            if (++idle > stalled_waits) return;
            ::poll(nullptr, 0, slice < 0 ? stalled_wait_ms : std::min(slice, stalled_wait_ms));
            continue;
        }
        if (!wait_writable(slice)) return;
    }
}

void flush_out() {
    std::string& o = paint_state.out;
    writing = 1;
    write_out(o.data(), o.size(), -1);
    writing = 0;
    o.clear();
}

// ---- painting ----------------------------------------------------------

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
    if (p.row == r && p.col >= 0 && p.col < c && c - p.col <= hop_rewrite_cells) {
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

bool rows_equal(const look* a, const look* b) {
    return std::memcmp(a, b, sizeof(look) * screen_cols) == 0;
}

std::uint32_t rows_between(int top, int bottom) {
    return ((std::uint32_t{1} << (bottom + 1)) - 1) & ~((std::uint32_t{1} << top) - 1);
}

// When a block of the changed rows reappears moved up or down (a scrolled
// list), moves it with the terminal's scrolling region instead of drawing
// it again.  Only rows inside the changed block are considered, so nothing
// outside it moves.  Returns the rows the scroll touched, or 0.
std::uint32_t scroll_if_cheaper(std::uint32_t changed) {
    painter& p = paint_state;
    if (!have(change_scroll_region) || !have(scroll_forward) || !have(scroll_reverse))
        return 0;
    const int lo = std::countr_zero(changed);
    const int hi = std::bit_width(changed) - 1;
    bool differs[screen_rows] = {};
    for (int r = lo; r <= hi; ++r) differs[r] = !rows_equal(p.want[r], p.shown[r]);
    int best_gain = 0, best_a = 0, best_b = 0, best_k = 0;
    for (int k = lo - hi; k <= hi - lo; ++k) {
        if (k == 0) continue;
        // Wanted row r would come from shown row r + k; both in the block.
        const int from = std::max(lo, lo - k), to = std::min(hi, hi - k);
        int a = -1, gain = 0;
        for (int r = from; r <= to + 1; ++r) {
            const bool match = r <= to && rows_equal(p.want[r], p.shown[r + k]);
            if (match) {
                if (a < 0) a = r, gain = 0;
                if (differs[r]) ++gain;
            } else if (a >= 0) {
                if (gain > best_gain) best_gain = gain, best_a = a, best_b = r - 1, best_k = k;
                a = -1;
            }
        }
    }
    if (best_gain < scroll_min_gain) return 0;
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
    return rows_between(top, bottom);
}

// Whether a row holds only blanks of one background from col on, and enough
// of them for an erase to pay.
bool blank_to_end(const look* row, int col) {
    if (!have(clr_eol) || !back_color_erase) return false;
    if (screen_cols - col < erase_min_blanks) return false;
    for (int k = col; k < screen_cols; ++k)
        if (row[k].ch != ' ' || row[k].bg != row[col].bg) return false;
    return true;
}

void clear_to_end(int r, int col, unsigned char bg) {
    painter& p = paint_state;
    move_to(r, col);
    set_colors(any_fg, bg);
    emit(clr_eol);
    std::fill(p.shown[r] + col, p.shown[r] + screen_cols, look{' ', any_fg, bg});
}

// Sends the cells of row r between first and last that the terminal does
// not show yet.
void paint_row(int r, int first, int last) {
    painter& p = paint_state;
    // The bottom-right cell of a terminal that wraps at once would scroll
    // the whole screen when written.
    const bool skip_last = r == screen_rows - 1 && auto_right_margin && !eat_newline_glitch &&
                           LINES == screen_rows && COLS == screen_cols;
    const look* want = p.want[r];
    for (int col = first; col <= last; ++col) {
        if (want[col] == p.shown[r][col]) continue;
        if (skip_last && col == screen_cols - 1) continue;
        if (blank_to_end(want, col)) {
            clear_to_end(r, col, want[col].bg);
            return;
        }
        put(r, col, want[col]);
    }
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

void show_too_small() {
    painter& p = paint_state;
    reset_attributes();
    emit(clear_screen);
    emit2(cursor_address, 0, 0);
    p.out.append(too_small, std::min<std::size_t>(std::strlen(too_small), COLS > 0 ? COLS : 0));
    set_cursor_visible(false);
    p.known = false;
    p.row = p.col = -1;
    flush_out();
}

void present() {
    painter& p = paint_state;
    if (!big_enough()) {
        show_too_small();
        return;
    }
    const console_state& c = console();
    const std::uint32_t written = console_take_dirty_rows();
    // The rows to bring out, each between two columns.
    std::uint32_t todo = 0;
    row_span span[screen_rows];
    if (p.known) {
        const grid_changes ch = console_update_copy(p.grid, written);
        todo = ch.rows;
        for (std::uint32_t m = todo; m != 0; m &= m - 1) {
            const int r = std::countr_zero(m);
            span[r] = ch.span[r];
            for (int col = span[r].first; col <= span[r].last; ++col)
                p.want[r][col] = look_of(p.grid[r][col]);
        }
    } else {
        // The terminal's picture is lost: every cell is wanted again.
        console_update_copy(p.grid, all_screen_rows);
        for (int r = 0; r < screen_rows; ++r)
            for (int col = 0; col < screen_cols; ++col) p.want[r][col] = look_of(p.grid[r][col]);
        clear_in_black();
        todo = all_screen_rows;
        std::fill_n(span, screen_rows, row_span{0, screen_cols - 1});
    }
    if (std::popcount(todo) >= scroll_min_gain) {
        const std::uint32_t moved = scroll_if_cheaper(todo);
        for (std::uint32_t m = moved; m != 0; m &= m - 1)
            span[std::countr_zero(m)] = row_span{0, screen_cols - 1};
        todo |= moved;
    }
    for (std::uint32_t m = todo; m != 0; m &= m - 1) {
        const int r = std::countr_zero(m);
        paint_row(r, span[r].first, span[r].last);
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

// ---- giving the terminal back -----------------------------------------

constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int n_caught = sizeof caught_signals / sizeof caught_signals[0];
struct sigaction previous_actions[n_caught];
bool installed[n_caught];

// What the signal handler writes to give the terminal back, prepared while
// nothing is in a hurry.  Two copies: the one not in use is rewritten after
// a resize, then made current, so the handler never sees a half-made one.
struct restore_bytes {
    char bytes[256];
    std::size_t size;
};
restore_bytes restore_copies[2];
volatile std::sig_atomic_t restore_current = 0;
// The terminal is in the program's modes and must be given back.
volatile std::sig_atomic_t terminal_taken = 0;
termios shell_modes;
bool have_shell_modes = false;

// The bytes endwin would send: normal attributes and colours, the cursor at
// the bottom left and visible, the keypad in its normal mode, the normal
// screen back.
void prepare_restore_bytes() {
    std::string& o = paint_state.out;
    const std::string pending = o;
    o.clear();
    emit(exit_attribute_mode);
    emit(orig_pair);
    if (LINES > 0) emit2(cursor_address, LINES - 1, 0);
    emit(cursor_normal);
    emit(keypad_local);
    emit(exit_ca_mode);
    const int next = 1 - restore_current;
    restore_bytes& r = restore_copies[next];
    r.size = std::min(o.size(), sizeof r.bytes);
    std::memcpy(r.bytes, o.data(), r.size);
    // The copy is complete before the handler may be pointed at it.
    std::atomic_signal_fence(std::memory_order_release);
    restore_current = next;
    o = pending;
}

// Async-signal-safe: writes the prepared bytes and puts back the modes the
// terminal had before the program started.
void give_terminal_back_now() {
    if (!terminal_taken) return;
    terminal_taken = 0;
    const restore_bytes& r = restore_copies[restore_current];
    std::atomic_signal_fence(std::memory_order_acquire);
    char bytes[sizeof r.bytes + 1];
    std::size_t n = 0;
    // CAN ends a control sequence the interrupted paint left half-sent, so
    // what follows is read as it is meant.
    if (writing) bytes[n++] = '\030';
    std::memcpy(bytes + n, r.bytes, r.size);
    write_out(bytes, n + r.size, handler_write_budget_ms);
    if (have_shell_modes) ::tcsetattr(STDOUT_FILENO, TCSANOW, &shell_modes);
}

// Ends the program by `sig` with its default action (so the parent sees the
// true cause); the terminal has been given back.
[[noreturn]] void die_by(int sig) {
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);
}

extern "C" void end_by_signal(int sig) {
    give_terminal_back_now();
    die_by(sig);
}

void install_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = end_by_signal;
    // One ending at a time: the other signals wait while the handler runs.
    sigemptyset(&sa.sa_mask);
    for (const int s : caught_signals) sigaddset(&sa.sa_mask, s);
    for (int i = 0; i < n_caught; ++i) {
        installed[i] = false;
        if (::sigaction(caught_signals[i], nullptr, &previous_actions[i]) != 0) continue;
        // A signal ignored when the program started (nohup) stays ignored.
        if (!(previous_actions[i].sa_flags & SA_SIGINFO) &&
            previous_actions[i].sa_handler == SIG_IGN)
            continue;
        installed[i] = ::sigaction(caught_signals[i], &sa, nullptr) == 0;
    }
}

void restore_handlers() {
    for (int i = 0; i < n_caught; ++i)
        if (installed[i]) {
            ::sigaction(caught_signals[i], &previous_actions[i], nullptr);
            installed[i] = false;
        }
}

// Give the terminal back in its normal state.
void restore_terminal() {
    reset_attributes();
    set_cursor_visible(true);
    flush_out();
    endwin();
    terminal_taken = 0;
}

[[noreturn]] void die_of(int sig) {
    restore_terminal();
    die_by(sig);
}

// ---- keys --------------------------------------------------------------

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
    prepare_restore_bytes();  // the bottom row moved
}

// A read that fails for any reason but a signal means the terminal is gone
// (hung up, closed): end as a hang-up would, instead of reading for ever.
bool terminal_gone() {
    pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL));
}

int terminal_reader(unsigned char out[2]) {
    present();
    for (;;) {
        const int k = wgetch(stdscr);
        if (k == ERR) {
            if (terminal_gone()) die_of(SIGHUP);
            continue;  // interrupted: read again
        }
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
    // The handlers go in before curses starts, so it leaves them alone; a
    // signal before the terminal is taken over just ends the program.
    install_handlers();

    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return;
    have_shell_modes = ::tcgetattr(STDOUT_FILENO, &shell_modes) == 0;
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
    paint_state = painter{};
    prepare_restore_bytes();
    terminal_taken = 1;
    // Raw: Ctrl-C and Ctrl-Z arrive as bytes; Ctrl-C ends the program
    // cleanly, and nothing suspends it behind the painter's back.
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    set_escdelay(escape_delay_ms);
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
    // curses brings out the alternate screen and the keypad mode here; from
    // now on stdscr is left untouched, so reading keys draws nothing.
    refresh();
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
    restore_handlers();
}
