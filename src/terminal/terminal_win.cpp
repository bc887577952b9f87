#include "terminal.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console_state.h"
#include "terminal_policy.h"
#include "terminal_win_logic.h"

// The Win32 console end: the editor draws in a screen buffer of its own, so
// the user's buffer (its text, colours and cursor) is never touched and is
// simply shown again at the end; input is read as raw key events.

namespace {

// STATUS_CONTROL_C_EXIT: what Windows reports for a console program ended
// by Ctrl-C or Ctrl-Break.  This one ends with it too, after giving the
// console back, so a script sees the same as for any other program.
constexpr UINT ctrl_c_status = 0xC000013Au;

struct win_console {
    HANDLE in = INVALID_HANDLE_VALUE;
    DWORD in_mode = 0;                    // the mode to give back
    HANDLE user_screen = INVALID_HANDLE_VALUE;  // the buffer active before
    HANDLE screen = INVALID_HANDLE_VALUE;       // ours
    win_painter painter;
    CHAR_INFO out[screen_rows][screen_cols] = {};
    int cursor_on = -1;  // -1: not known
    COORD size = {0, 0};  // the window's, when last looked at
    bool big = false;
    // The user's console is given back once, from the main thread or from
    // the control handler's thread, whichever comes first (1: nothing to
    // give back).
    volatile LONG restored = 1;
    // A key event may stand for several presses of a held key.
    unsigned char repeat_bytes[2] = {0, 0};
    int repeat_n = 0;
    int repeats_left = 0;
    quit_by_escape quit;
    int rows = screen_rows;  // the grid's rows the window shows
};

win_console con;

// Copies a rectangle of the painter's cells into the output block and
// writes it.
class console_writer : public rect_sink {
public:
    void write(const win_rect& whole) override {
        // A window of 24 rows shows the grid's first 24.
        if (whole.top >= con.rows) return;
        win_rect r = whole;
        r.bottom = std::min(r.bottom, con.rows - 1);
        for (int row = r.top; row <= r.bottom; ++row) {
            for (int col = r.left; col <= r.right; ++col) {
                const win_cell& c = con.painter.on_screen(row, col);
                con.out[row][col].Char.UnicodeChar = static_cast<WCHAR>(c.ch);
                con.out[row][col].Attributes = c.attr;
            }
        }
        SMALL_RECT region = {static_cast<SHORT>(r.left), static_cast<SHORT>(r.top),
                             static_cast<SHORT>(r.right), static_cast<SHORT>(r.bottom)};
        WriteConsoleOutputW(con.screen, &con.out[0][0], {screen_cols, screen_rows},
                            {static_cast<SHORT>(r.left), static_cast<SHORT>(r.top)}, &region);
    }
};

// The size of the visible window on our buffer.  The grid is drawn at the
// buffer's top-left, so a window scrolled away from there is brought back.
// The buffer itself is left as the console sized it: shrinking it to the
// window would undo a resize that is half way through (buffer first, then
// window).
COORD window_size() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(con.screen, &info)) return {0, 0};
    const SHORT w = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
    const SHORT h = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
    if (info.srWindow.Left != 0 || info.srWindow.Top != 0) {
        const SMALL_RECT at_origin = {0, 0, static_cast<SHORT>(w - 1), static_cast<SHORT>(h - 1)};
        SetConsoleWindowInfo(con.screen, TRUE, &at_origin);
    }
    return {w, h};
}

void set_cursor_visible(bool on) {
    if (con.cursor_on == (on ? 1 : 0)) return;
    CONSOLE_CURSOR_INFO ci;
    // A console that cannot tell its cursor's size gets the usual one, 25%
    // of the cell (Windows' default underline cursor).
    if (!GetConsoleCursorInfo(con.screen, &ci)) ci.dwSize = 25;
    ci.bVisible = on ? TRUE : FALSE;
    SetConsoleCursorInfo(con.screen, &ci);
    con.cursor_on = on ? 1 : 0;
}

// Blanks the whole buffer, beyond the grid too: a new buffer starts in the
// user's own console colours, which need not be black.
void blank_buffer(WORD attr) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(con.screen, &info)) return;
    const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
    DWORD done = 0;
    FillConsoleOutputAttribute(con.screen, attr, cells, {0, 0}, &done);
    FillConsoleOutputCharacterA(con.screen, ' ', cells, {0, 0}, &done);
}

// The notice at the top-left of a blank buffer, on as many rows as it
// takes at the window's width.
void show_too_small(COORD win) {
    blank_buffer(light_grey);
    const std::vector<std::string> rows = wrapped_rows(too_small_text(screen_word::window, console_unsaved()), win.X, win.Y);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        DWORD done = 0;
        WriteConsoleOutputCharacterA(con.screen, rows[r].data(), static_cast<DWORD>(rows[r].size()),
                                     {0, static_cast<SHORT>(r)}, &done);
    }
    set_cursor_visible(false);
    con.painter.forget();
}

// Looks at the window's size; when it changed, the notice or the grid is
// shown afresh.  Returns whether it changed.
bool size_changed() {
    const COORD win = window_size();
    if (win.X == con.size.X && win.Y == con.size.Y) return false;
    con.size = win;
    con.big = fits_grid(win.X, win.Y);
    if (con.big) {
        con.rows = shown_rows_of(win.Y);
        console_set_shown_rows(con.rows);
        // Whatever the console did to the cells on resizing, paint them
        // all, on black around the grid.
        blank_buffer(win_look(cell{' ', white, black}).attr);
        con.painter.forget();
    } else {
        show_too_small(win);
    }
    return true;
}

void present() {
    if (!con.big) return;
    console_writer writer;
    con.painter.update(console(), console_take_dirty_rows(), writer);
    const text_cursor tc = text_cursor_of(console());
    SetConsoleCursorPosition(con.screen, {static_cast<SHORT>(tc.col), static_cast<SHORT>(tc.row)});
    set_cursor_visible(tc.shown);
}

// Puts the user's buffer and input mode back; safe to call more than once
// and from the control handler's thread.
void restore_console() {
    if (InterlockedExchange(&con.restored, 1) != 0) return;
    SetConsoleActiveScreenBuffer(con.user_screen);
    SetConsoleMode(con.in, con.in_mode);
}

[[noreturn]] void end_by_ctrl_c() {
    restore_console();
    ExitProcess(ctrl_c_status);
}

// Ctrl-Break, closing the window, logging off or shutting down end the
// program from outside, on a thread of their own; so does Ctrl-C where the
// console sends it as a signal even with processed input off (Wine's
// console in a terminal does).  Control handlers run last registered
// first: the file layer's, registered while a save is under way, has
// already removed its half-written temporary and returned FALSE by the time
// this one gives the console back and ends the program.
BOOL WINAPI on_console_end(DWORD) { end_by_ctrl_c(); }

int terminal_reader(unsigned char out[2]) {
    if (con.quit.quitting()) return quit_by_escape::answer(out);
    present();
    if (console_run_deferred()) present();
    if (con.repeats_left > 0) {
        --con.repeats_left;
        std::copy_n(con.repeat_bytes, con.repeat_n, out);
        return con.repeat_n;
    }
    for (;;) {
        // While no key comes, look at the window's size now and then: a
        // console may shrink the window without a buffer size event.
        if (WaitForSingleObject(con.in, 250) == WAIT_TIMEOUT) {
            if (size_changed()) present();
            continue;
        }
        INPUT_RECORD rec;
        DWORD n = 0;
        // A console that can no longer be read ends the program the way a
        // key script does when it runs out: every loop unwinds on Escape.
        if (!ReadConsoleInputW(con.in, &rec, 1, &n)) {
            con.quit.start();
            return quit_by_escape::answer(out);
        }
        if (n == 0) continue;
        if (rec.EventType == WINDOW_BUFFER_SIZE_EVENT) {
            size_changed();
            present();
            continue;
        }
        if (rec.EventType != KEY_EVENT) continue;
        const KEY_EVENT_RECORD& k = rec.Event.KeyEvent;
        const win_key key = {k.bKeyDown != FALSE, k.wVirtualKeyCode,
                             static_cast<std::uint16_t>(k.uChar.UnicodeChar),
                             static_cast<std::uint32_t>(k.dwControlKeyState)};
        if (key.down && key.unicode_char == 3) end_by_ctrl_c();
        const int got = win_key_bytes(key, out);
        if (got > 0 && !con.big) {
            if (!too_small_quits(out, got, console_unsaved())) continue;
            con.quit.start();
            return quit_by_escape::answer(out);
        }
        if (got > 0) {
            con.repeats_left = k.wRepeatCount > 1 ? k.wRepeatCount - 1 : 0;
            std::copy_n(out, got, con.repeat_bytes);
            con.repeat_n = got;
            return got;
        }
    }
}

bool is_console(HANDLE h, DWORD& mode) {
    return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

}  // namespace

terminal::terminal() {
    DWORD out_mode = 0;
    con.in = GetStdHandle(STD_INPUT_HANDLE);
    refusal_ = "needs a terminal that can place the cursor";
    if (!is_console(con.in, con.in_mode) || !is_console(GetStdHandle(STD_OUTPUT_HANDLE), out_mode))
        return;
    // The buffer shown now, whichever it is, is the one to show again.
    con.user_screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    con.screen = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, CONSOLE_TEXTMODE_BUFFER, nullptr);
    if (con.user_screen == INVALID_HANDLE_VALUE || con.screen == INVALID_HANDLE_VALUE ||
        !SetConsoleActiveScreenBuffer(con.screen)) {
        if (con.screen != INVALID_HANDLE_VALUE) CloseHandle(con.screen);
        if (con.user_screen != INVALID_HANDLE_VALUE) CloseHandle(con.user_screen);
        con.screen = con.user_screen = INVALID_HANDLE_VALUE;
        return;
    }
    con.restored = 0;
    refusal_.clear();
    SetConsoleCtrlHandler(on_console_end, TRUE);
    // Window events for resizes; no processed input, so Ctrl-C is a key;
    // no line editing or echo.  Quick-edit stays as the user set it.
    const DWORD keep = con.in_mode & (ENABLE_QUICK_EDIT_MODE | ENABLE_INSERT_MODE);
    SetConsoleMode(con.in, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS | keep);
    active = true;
    con.painter.forget();
    con.cursor_on = -1;
    con.size = {0, 0};
    con.repeats_left = 0;
    size_changed();
    console_attach(terminal_reader);
}

terminal::~terminal() {
    console_attach(nullptr);
    if (!active) return;
    restore_console();
    SetConsoleCtrlHandler(on_console_end, FALSE);
    CloseHandle(con.screen);
    CloseHandle(con.user_screen);
    con.screen = con.user_screen = INVALID_HANDLE_VALUE;
}
