#include "terminal.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <term.h>
#include <unistd.h>

#include "console_state.h"

// ncurses' own macro of this name would shadow the console's.
#undef getch
#undef lines
#undef columns

namespace {

volatile std::sig_atomic_t caught_signal = 0;

void on_signal(int sig) { caught_signal = sig; }

// PC palette index (low three bits) to curses colour number.
constexpr short curses_base[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// Pairs are made as colour combinations first appear: an 8-colour terminal
// has only 64 of them, while the program uses a handful.
short pair_of[16][8];
short next_pair = 1;

attr_t attr_for(int fg, int bg) {
    attr_t extra = A_NORMAL;
    short cf = curses_base[fg & 7];
    if (fg & 8) {
        if (COLORS >= 16)
            cf = static_cast<short>(cf + 8);
        else
            extra = A_BOLD;
    }
    short& p = pair_of[fg][bg];
    if (p == 0 && next_pair < COLOR_PAIRS) {
        init_pair(next_pair, cf, curses_base[bg & 7]);
        p = next_pair++;
    }
    return COLOR_PAIR(p) | extra;
}

constexpr const char* too_small = "dvedit needs an 80x25 terminal";

bool big_enough() { return LINES >= screen_rows && COLS >= screen_cols; }

void present() {
    if (!big_enough()) {
        erase();
        mvaddnstr(0, 0, too_small, COLS > 0 ? COLS : 0);
        curs_set(0);
        refresh();
        return;
    }
    const console_state& c = console();
    for (int r = 0; r < screen_rows; ++r) {
        move(r, 0);
        for (int col = 0; col < screen_cols; ++col) {
            const cell& k = c.grid[r][col];
            // Text in its own background colour stays invisible: some
            // terminals would raise its contrast and show it.
            const chtype ch = (k.fg == k.bg) ? ' ' : k.ch;
            const attr_t a = (k.fg == k.bg) ? attr_for(k.bg, k.bg) & ~A_BOLD : attr_for(k.fg, k.bg);
            addch(ch | a);
        }
    }
    // The bar shows where the user is in a list; the text cursor is shown
    // only where digits are being typed.
    if (c.cursor_shown) {
        leaveok(stdscr, FALSE);
        move(c.cur_y < screen_rows ? c.cur_y : screen_rows - 1,
             c.cur_x < screen_cols ? c.cur_x : screen_cols - 1);
    } else {
        leaveok(stdscr, TRUE);
    }
    curs_set(c.cursor_shown ? 1 : 0);
    refresh();
}

[[noreturn]] void die_of(int sig) {
    endwin();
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

int terminal_reader(unsigned char out[2]) {
    if (caught_signal) die_of(caught_signal);
    present();
    for (;;) {
        const int k = wgetch(stdscr);
        if (caught_signal) die_of(caught_signal);
        if (k == ERR) continue;  // interrupted or timed out: look again
        if (k == KEY_RESIZE) {
            present();
            continue;
        }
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
    if (cursor_address == nullptr) {
        endwin();
        delscreen(screen_);
        screen_ = nullptr;
        return;
    }
    active = true;
    cbreak();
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
    if (has_colors()) {
        start_color();
        // Every cell of the grid is drawn in an explicit pair, black included,
        // so the terminal's own default colours never show.  Leaving pair 0 at
        // those defaults keeps curses' reset after each update short.
        use_default_colors();
    }
    std::memset(pair_of, 0, sizeof pair_of);
    next_pair = 1;
    console_attach(terminal_reader);
}

terminal::~terminal() {
    console_attach(nullptr);
    if (active) {
        curs_set(1);
        endwin();
        delscreen(screen_);
    }
}
