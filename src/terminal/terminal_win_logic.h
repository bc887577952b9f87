// The decisions of the Win32 console end that need no Windows call, kept
// apart so they are tested on any platform: how a grid cell looks in the
// console's attribute byte, which rectangles of cells to write after a key,
// and the PC key bytes of a console key event.
#pragma once

#include <cstdint>

#include "console_state.h"

// One cell as the Win32 console holds it: a character and the PC attribute
// byte (text colour in the low four bits, background in the high four).
struct win_cell {
    char16_t ch;  // one UTF-16 unit, as the console's wide-character calls take it
    unsigned char attr;
    bool operator==(const win_cell&) const = default;
};

// A cell that looks blank (terminal_policy.h) is kept as a blank; a letter
// (the grid holds nothing else) is shown as itself where it takes one
// console cell, as '?' elsewhere.
win_cell win_look(const cell& c);

// A block of cells, 0-based and inclusive at both ends, as the console's
// SMALL_RECT.
struct win_rect {
    int top;
    int left;
    int bottom;
    int right;
    bool operator==(const win_rect&) const = default;
};

// Where the painter's rectangles go: the console end writes them with
// WriteConsoleOutput, tests record them.
class rect_sink {
public:
    virtual ~rect_sink() = default;
    virtual void write(const win_rect& r) = 0;
};

// Keeps what the console shows and brings it up to the grid with as few
// writes as it takes, each covering only cells that changed (or a short gap
// of unchanged ones between, which costs less than another write).
class win_painter {
public:
    // The console's contents are unknown (new, resized or overwritten): the
    // next update writes every cell.
    void forget() { known_ = false; }

    // Compares the rows marked in `rows` (bit r for row r) with what the
    // console shows and hands each changed block to `sink`, after recording
    // it as on the screen, so the sink reads the cells to write from
    // on_screen().
    void update(const console_state& c, std::uint32_t rows, rect_sink& sink);

    const win_cell& on_screen(int row, int col) const { return on_screen_[row][col]; }

private:
    win_cell on_screen_[screen_rows][screen_cols] = {};
    bool known_ = false;
};

// A key event as ReadConsoleInput gives it.
struct win_key {
    bool down;
    std::uint16_t virtual_key;  // VK_ code
    std::uint16_t unicode_char;  // 0 when the key makes no character
    std::uint32_t control_state = 0;  // dwControlKeyState: which of Alt, Ctrl, Shift are down
};

// The PC key bytes of a key event: 1 byte, or 0 and a scan code for the
// cursor block, F1 to F10 and an Alt chord; returns how many, 0 for an
// event that is no key of its own (key-up, a lone Shift, Ctrl or Alt).
// Every Alt chord is the one Alt chord key of terminal_policy.h, never a
// digit or an Esc.  AltGr, which types letters on many keyboards, reports
// Alt and Ctrl together and is no Alt chord.  The key marked N gives 'n'
// (with Shift 'N') in any layout.
int win_key_bytes(const win_key& k, unsigned char out[2]);
