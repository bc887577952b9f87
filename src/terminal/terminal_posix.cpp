#include "terminal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include <curses.h>
#include <poll.h>
#include <term.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "console_state.h"
#include "sigchain.h"
#include "terminal_paint.h"
#include "terminal_policy.h"

// ncurses' macros of these names would shadow ours.
#undef getch
#undef lines
#undef columns

// curses sets up the terminal (modes, keypad, alternate screen) and reads
// the keys; the grid is painted by term_painter with the terminal's own
// capabilities, read from terminfo here: on the editor's screens that sends
// less than ncurses' own refresh (bench/README.md has the figures).
//
// Whatever ends the program, the terminal is given back as it was found: by
// endwin on the way out, and from the signal handler itself (with bytes
// prepared beforehand and the saved modes) when a signal ends it, at any
// moment, in the middle of a Save included.  Ctrl-Z gives it back too and
// stops the program; continued, it takes the terminal again and paints the
// screen afresh.

namespace {

// ---- tuning ------------------------------------------------------------

// How long a lone Escape byte waits for the rest of a key's sequence.
constexpr int escape_delay_ms = 25;
// A terminal that takes no bytes although it says it is ready is tried this
// many times, this long apart, before the paint is dropped.
constexpr int stalled_wait_ms = 50;
constexpr int stalled_waits = 20;
// The signal handler's whole budget for writing to a terminal that does not
// read: the program ends within a second even then.
constexpr int handler_write_budget_ms = 500;

// The control keys raw mode delivers as bytes.
constexpr int ctrl_c = 3;
constexpr int ctrl_z = 26;

// A capability the terminal has: terminfo marks a cancelled one with -1.
bool have(const char* cap) { return cap != nullptr && cap != reinterpret_cast<const char*>(-1); }
const char* cap_or_null(const char* cap) { return have(cap) ? cap : nullptr; }

// Capabilities go through tputs, which turns the padding some terminals
// ask for into what they expect instead of sending it as text.
class tputs_sink : public term_sink {
public:
    void cap(const char* s) override;
};

// tiparm's result, never null for a capability the terminal has.
const char* tiparm_ok(const char* s) { return s != nullptr ? s : ""; }

// A capability of one number that the painter asks for on nearly every key
// (a colour, a column, a hop along the row).  tiparm reads the capability's
// string afresh on each call, about 2,000 instructions, which was half of
// what a bar move cost: the text for each number below n is kept from its
// first use.
template <int n>
class one_number_cap {
public:
    void set(const char* cap) {
        cap_ = cap;
        for (bool& k : kept_) k = false;
    }
    const char* operator()(int v) {
        if (v < 0 || v >= n) return tiparm_ok(tiparm(cap_, v));
        if (!kept_[v]) {
            text_[v] = tiparm_ok(tiparm(cap_, v));
            kept_[v] = true;
        }
        return text_[v].c_str();
    }

private:
    const char* cap_ = nullptr;
    std::string text_[n];
    bool kept_[n] = {};
};

// The terminal end's state, but for what a signal handler reads (below).
struct posix_terminal {
    SCREEN* screen = nullptr;  // the terminal curses set up for us
    tputs_sink out;
    term_caps caps;
    term_painter painter{caps, out};
    quit_by_escape quit;
    // Whether Ctrl-Z may stop the program: not where SIGTSTP was ignored
    // when it started (a shell without job control could never continue it).
    bool may_suspend = false;
    // SIGTSTP's action before the program caught stop requests, to put back.
    struct sigaction tstp_before = {};
    bool tstp_caught = false;
    // The painter's columns and hops stay inside the grid; ANSI colours are 0-15.
    one_number_cap<screen_cols> hpa_text;
    one_number_cap<screen_cols + 1> cuf_text;
    one_number_cap<16> setaf_text;
    one_number_cap<8> setab_text;
};

posix_terminal tty;

int put_byte(int c) {
    tty.out.bytes += static_cast<char>(c);
    return c;
}

void tputs_sink::cap(const char* s) { tputs(s, 1, put_byte); }

void emit(const char* cap) {
    if (have(cap)) tty.out.cap(cap);
}

// What the painter needs of the terminal, from terminfo.
// A letter beyond ASCII as the terminal takes it: in the character set of
// the locale the terminal is in (LANG, LC_ALL; UTF-8 on most terminals),
// when it has the letter and the letter takes one cell there.  The C locale
// has none.
int locale_letter(char32_t c, char to[term_caps::letter_bytes]) {
    // The locale is taken in when the first such letter is to be drawn:
    // loading it costs a few hundred KiB of memory, which most runs, all in
    // ASCII, need not pay.
    static const bool locale_taken = std::setlocale(LC_CTYPE, "") != nullptr;
    if (!locale_taken) return 0;
    const auto w = static_cast<wchar_t>(c);
    if (::wcwidth(w) != 1) return 0;
    char bytes[MB_LEN_MAX];
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(bytes, w, &state);
    if (n == static_cast<std::size_t>(-1) || n > static_cast<std::size_t>(term_caps::letter_bytes)) return 0;
    std::memcpy(to, bytes, n);
    return static_cast<int>(n);
}

void read_caps() {
    tty.caps.letter = locale_letter;
    tty.caps.rows = LINES;
    tty.caps.cols = COLS;
    const int n = tigetnum("colors");
    tty.caps.colors = n > 0 ? n : 0;
    tty.caps.bce = back_color_erase;
    tty.caps.am = auto_right_margin;
    tty.caps.xenl = eat_newline_glitch;
    const struct {
        const char* term_caps::*field;
        const char* cap;
    } plain[] = {{&term_caps::cr, carriage_return},     {&term_caps::cud1, cursor_down},
                 {&term_caps::ind, scroll_forward},     {&term_caps::ri, scroll_reverse},
                 {&term_caps::el, clr_eol},             {&term_caps::clear, clear_screen},
                 {&term_caps::sgr0, exit_attribute_mode}, {&term_caps::op, orig_pair},
                 {&term_caps::bold, enter_bold_mode},   {&term_caps::rev, enter_reverse_mode},
                 {&term_caps::civis, cursor_invisible}, {&term_caps::cnorm, cursor_normal}};
    for (const auto& p : plain) tty.caps.*p.field = cap_or_null(p.cap);
    // A terminal without cursor_address is refused before this.
    tty.caps.cup = [](int r, int c) { return tiparm_ok(tiparm(cursor_address, r, c)); };
    tty.caps.csr = have(change_scroll_region)
                       ? +[](int t, int b) { return tiparm_ok(tiparm(change_scroll_region, t, b)); }
                       : nullptr;
    tty.hpa_text.set(column_address);
    tty.cuf_text.set(parm_right_cursor);
    tty.setaf_text.set(set_a_foreground);
    tty.setab_text.set(set_a_background);
    tty.caps.hpa = have(column_address) ? +[](int c) { return tty.hpa_text(c); } : nullptr;
    tty.caps.cuf = have(parm_right_cursor) ? +[](int k) { return tty.cuf_text(k); } : nullptr;
    tty.caps.setaf = have(set_a_foreground) ? +[](int c) { return tty.setaf_text(c); } : nullptr;
    tty.caps.setab = have(set_a_background) ? +[](int c) { return tty.setab_text(c); } : nullptr;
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
    std::string& o = tty.out.bytes;
    writing = 1;
    write_out(o.data(), o.size(), -1);
    writing = 0;
    o.clear();
}

// ---- painting ----------------------------------------------------------

bool big_enough() { return fits_grid(COLS, LINES); }

void present() {
    if (big_enough()) {
        tty.painter.paint(console_take_dirty_rows());
    } else {
        tty.painter.show_too_small(too_small_text(screen_word::terminal, console_unsaved()));
    }
    flush_out();
}

// ---- giving the terminal back -----------------------------------------

// What the signal handler writes to give the terminal back, prepared while
// nothing is in a hurry.  Two copies: the one not in use is rewritten after
// a resize, then made current, so the handler never sees a half-made one.
struct restore_bytes {
    char bytes[256];
    std::size_t size;
};
// All the signal handler reads besides its flags, written only while the
// handler leaves it alone: the copy not current, or the modes while the
// terminal is not taken.
struct terminal_handback {
    restore_bytes copies[2];
    termios shell_modes;  // the terminal's modes before the program took it
    bool have_shell_modes = false;
};
terminal_handback handback;
volatile std::sig_atomic_t restore_current = 0;
// The terminal is in the program's modes and must be given back.
volatile std::sig_atomic_t terminal_taken = 0;

// The bytes endwin would send: normal attributes and colours, the cursor at
// the bottom left and visible, the keypad in its normal mode, the normal
// screen back.
void prepare_restore_bytes() {
    std::string& o = tty.out.bytes;
    const std::string pending = o;
    o.clear();
    emit(exit_attribute_mode);
    emit(orig_pair);
    if (LINES > 0) emit(tiparm(cursor_address, LINES - 1, 0));
    emit(cursor_normal);
    emit(keypad_local);
    emit(exit_ca_mode);
    const int next = 1 - restore_current;
    restore_bytes& r = handback.copies[next];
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
    const restore_bytes& r = handback.copies[restore_current];
    std::atomic_signal_fence(std::memory_order_acquire);
    char bytes[sizeof r.bytes + 1];
    std::size_t n = 0;
    // CAN ends a control sequence the interrupted paint left half-sent, so
    // what follows is read as it is meant.
    if (writing) bytes[n++] = '\030';
    std::memcpy(bytes + n, r.bytes, r.size);
    write_out(bytes, n + r.size, handler_write_budget_ms);
    if (handback.have_shell_modes) ::tcsetattr(STDOUT_FILENO, TCSANOW, &handback.shell_modes);
}

// The terminal's link in the signal chain: the terminal given back, then
// the signal handed on, to the action it had before (which ends the
// program) or to a guard pushed before this one.
extern "C" void end_by_signal(int sig) {
    give_terminal_back_now();
    sigchain_forward(sig);
}

// Give the terminal back in its normal state.
void restore_terminal() {
    tty.painter.reset_attributes();
    tty.painter.set_cursor_visible(true);
    flush_out();
    endwin();
    terminal_taken = 0;
}

// Ends the program by `sig` from the program itself (Ctrl-C read as a key,
// the terminal gone), after giving the terminal back: by the signal's
// default action, so the parent sees the true cause.
[[noreturn]] void die_of(int sig) {
    restore_terminal();
    sigchain_pop(end_by_signal);
    sigchain_die_by(sig);
}

// A SIGTSTP from outside (kill -TSTP) is taken as a request: the handler
// only notes it, and interrupts the key read (no SA_RESTART), so the reader
// suspends as for Ctrl-Z, with the terminal given back and the screen
// painted afresh on fg.  Installed before curses starts, curses leaves
// SIGTSTP to it.
volatile std::sig_atomic_t stop_asked = 0;

extern "C" void note_stop_request(int) { stop_asked = 1; }

void catch_stop_requests() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = note_stop_request;
    sigemptyset(&sa.sa_mask);
    tty.tstp_caught = ::sigaction(SIGTSTP, &sa, &tty.tstp_before) == 0;
}

void release_stop_requests() {
    if (tty.tstp_caught) ::sigaction(SIGTSTP, &tty.tstp_before, nullptr);
    tty.tstp_caught = false;
}

// Ctrl-Z or a stop request: the terminal given back and the program
// stopped as a shell expects, by SIGTSTP to its process group as the
// terminal itself would send it, with the default action for the moment
// (the program's own handler only notes requests).  Continued (fg),
// it takes the terminal again in the modes the shell has now, and the next
// paint draws every cell afresh.
void suspend() {
    stop_asked = 0;
    restore_terminal();
    struct sigaction dfl, old;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGTSTP, &dfl, &old);
    sigset_t only, was;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &only, &was);
    ::kill(0, SIGTSTP);
    // Stopped here until continued.
    ::sigprocmask(SIG_SETMASK, &was, nullptr);
    ::sigaction(SIGTSTP, &old, nullptr);
    handback.have_shell_modes = ::tcgetattr(STDOUT_FILENO, &handback.shell_modes) == 0;
    def_shell_mode();
    // curses brings back its modes, the keypad mode and the alternate
    // screen, and clears it.
    refresh();
    tty.painter.forget();
    prepare_restore_bytes();
    terminal_taken = 1;
}

// ---- keys --------------------------------------------------------------

// Curses key to PC key bytes; returns how many bytes, 0 for a key that has
// none.
int translate(int k, unsigned char bytes[2]) {
    switch (k) {
        case KEY_UP: return extended_key_bytes(pc_key::up, bytes);
        case KEY_DOWN: return extended_key_bytes(pc_key::down, bytes);
        case KEY_LEFT: return extended_key_bytes(pc_key::left, bytes);
        case KEY_RIGHT: return extended_key_bytes(pc_key::right, bytes);
        case KEY_HOME: return extended_key_bytes(pc_key::home, bytes);
        case KEY_END: return extended_key_bytes(pc_key::end, bytes);
        case KEY_PPAGE: return extended_key_bytes(pc_key::page_up, bytes);
        case KEY_NPAGE: return extended_key_bytes(pc_key::page_down, bytes);
        case KEY_IC: return extended_key_bytes(pc_key::insert, bytes);
        case KEY_DC: return extended_key_bytes(pc_key::del, bytes);
        case KEY_ENTER:
        case '\r':
        case '\n': bytes[0] = Enter; return 1;
        case KEY_BACKSPACE:
        case 8:
        case 127: bytes[0] = Bkspace; return 1;
        default: break;
    }
    if (k >= KEY_F(1) && k <= KEY_F(10))
        return extended_key_bytes(function_key(k - KEY_F(1) + 1), bytes);
    return k > 0 ? character_key_bytes(static_cast<unsigned>(k), bytes) : 0;
}

// After a resize curses has its own picture of the screen to bring out;
// let it, then paint ours again from scratch.
void after_resize() {
    tty.painter.reset_attributes();
    flush_out();
    clearok(curscr, TRUE);
    refresh();
    tty.caps.rows = LINES;
    tty.caps.cols = COLS;
    console_set_shown_rows(shown_rows_of(LINES));
    tty.painter.forget();
    prepare_restore_bytes();  // the bottom row moved
}

// A read that fails for any reason but a signal means the terminal is gone
// (hung up, closed): end as a hang-up would, instead of reading for ever.
bool terminal_gone() {
    pollfd pfd = {STDIN_FILENO, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL));
}

// Alt and a key: terminals send the key's bytes behind an ESC, at once,
// where a lone Esc comes alone.  curses has waited the escape delay for
// more after an ESC and kept what came; a key already there now is such a
// chord, and must not be taken for Esc: it is read whole as the one Alt
// chord key (terminal_policy.h).  Another Esc, a key curses decoded from
// its own sequence, or Ctrl-C and Ctrl-Z are no chord of this kind: they
// are read as they come.
bool alt_chord_follows() {
    wtimeout(stdscr, 0);
    const int next = wgetch(stdscr);
    wtimeout(stdscr, -1);
    if (next == ERR) return false;
    if (next == Esc || next >= KEY_MIN || next == ctrl_c || next == ctrl_z) {
        ungetch(next);
        return false;
    }
    return true;
}

int terminal_reader(unsigned char bytes[2]) {
    if (tty.quit.quitting()) return quit_by_escape::answer(bytes);
    present();
    if (console_run_deferred()) present();
    for (;;) {
        if (stop_asked) {
            suspend();
            present();
        }
        const int k = wgetch(stdscr);
        if (k == ERR) {
            if (terminal_gone()) die_of(SIGHUP);
            continue;  // interrupted (a resize, a stop request): read again
        }
        if (k == KEY_RESIZE) {
            after_resize();
            present();
            continue;
        }
        if (k == ctrl_c) die_of(SIGINT);
        if (k == ctrl_z) {
            if (tty.may_suspend) {
                suspend();
                present();
            }
            continue;
        }
        const int n = k == Esc && alt_chord_follows() ? extended_key_bytes(pc_key::alt_chord, bytes)
                                                      : translate(k, bytes);
        if (n == 0) continue;
        if (!big_enough()) {
            if (!too_small_quits(bytes, n, console_unsaved())) continue;
            tty.quit.start();
            return quit_by_escape::answer(bytes);
        }
        return n;
    }
}

// ---- setting up ----------------------------------------------------------

// The terminal's link goes into the signal chain first of all: from then on
// a signal finds the terminal either not taken yet or to be given back.
// curses installs handlers of its own only for signals nobody handles, so
// it leaves these alone, and SIGTSTP too once stop requests are caught.
void guard_signals() {
    sigchain_push(end_by_signal);
    struct sigaction tstp;
    tty.may_suspend = ::sigaction(SIGTSTP, nullptr, &tstp) == 0 &&
                       ((tstp.sa_flags & SA_SIGINFO) || tstp.sa_handler != SIG_IGN);
    if (tty.may_suspend) catch_stop_requests();
}

// Whether this machine has a terminfo entry of that name (looked up
// without a word on the standard error).
bool has_entry(const char* name) {
    int err = 0;
    if (setupterm(name, STDOUT_FILENO, &err) != OK) return false;
    del_curterm(cur_term);
    return true;
}

// The terminfo entry to draw with: TERM's own, or, when this machine has
// none of that name (a remote machine often lacks a newer terminal's), an
// xterm's, which such terminals are made to understand; `notice` then says
// so.  Empty, with `why` set, when there is none to take.
std::string entry_to_use(std::string& why, std::string& notice) {
    const char* const term = std::getenv("TERM");
    if (term == nullptr || *term == '\0') {
        why = "TERM is not set: start dvedit in a terminal";
        return {};
    }
    if (has_entry(term)) return term;
    for (const char* stand_in : {"xterm-256color", "xterm"}) {
        if (has_entry(stand_in)) {
            notice = std::string("no terminfo entry for ") + term + ": drawn as " + stand_in;
            return stand_in;
        }
    }
    why = std::string("no terminfo entry for ") + term + ", nor for xterm";
    return {};
}

// curses on the terminal, when both ends are one that can show the editor;
// else `why` says what is missing.
bool start_curses(std::string& why, std::string& notice) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        why = "needs a terminal for its input and output";
        return false;
    }
    const std::string entry = entry_to_use(why, notice);
    if (entry.empty()) return false;
    handback.have_shell_modes = ::tcgetattr(STDOUT_FILENO, &handback.shell_modes) == 0;
    tty.screen = newterm(entry.c_str(), stdout, stdin);
    // A terminal that cannot place the cursor cannot show the editor.
    if (tty.screen != nullptr) set_term(tty.screen);
    if (tty.screen == nullptr || !have(cursor_address) || !have(clear_screen)) {
        if (tty.screen != nullptr) {
            endwin();
            delscreen(tty.screen);
            tty.screen = nullptr;
        }
        why = "the terminal \"" + std::string(std::getenv("TERM")) + "\" cannot place the cursor";
        notice.clear();
        return false;
    }
    return true;
}

// From here on the terminal is the program's, and a signal gives it back.
void take_terminal() {
    tty.painter.forget();
    prepare_restore_bytes();
    terminal_taken = 1;
    // Raw: Ctrl-C and Ctrl-Z arrive as bytes; Ctrl-C ends the program
    // cleanly and Ctrl-Z suspends it, each after giving the terminal back,
    // so neither happens behind the painter's back.
    raw();
    noecho();
    nonl();
}

// Terminals differ in whether they honour the keypad mode: accept the
// arrows and Home/End in both their normal and application forms, so an
// arrow key can never be taken for Escape.
void define_keys() {
    keypad(stdscr, TRUE);
    set_escdelay(escape_delay_ms);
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
}

// curses brings out the alternate screen and the keypad mode here; from
// now on stdscr is left untouched, so reading keys draws nothing.  The
// painter learns the terminal, and the console is shown through it.
void attach_to_console() {
    refresh();
    read_caps();
    console_set_shown_rows(shown_rows_of(LINES));
    console_attach(terminal_reader);
}

}  // namespace

terminal::terminal() {
    guard_signals();
    if (!start_curses(refusal_, notice_)) return;
    active = true;
    take_terminal();
    define_keys();
    attach_to_console();
}

terminal::~terminal() {
    console_attach(nullptr);
    if (active) {
        restore_terminal();
        delscreen(tty.screen);
    }
    release_stop_requests();
    sigchain_pop(end_by_signal);
}
