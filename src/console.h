// The text console the editor draws on: one 80x25 grid of coloured cells,
// a cursor and the current colours, plus the keyboard.  Everything that is
// written lands in the grid; whoever is attached as the terminal end (the
// real terminal, or a key script in tests) shows it and supplies keys.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string_view>

constexpr int screen_cols = 80;
constexpr int screen_rows = 25;

// Key codes.  An extended key arrives as a 0 byte followed by its scan code.
enum key_code : int {
    Bkspace = 8,
    Enter = 13,
    Esc = 27,
    Space = 32,
    Home = 71,
    Up = 72,
    PgUp = 73,
    Left = 75,
    Right = 77,
    End = 79,
    Down = 80,
    PgDn = 81,
    Ins = 82,
    Del = 83,
};

// PC text palette numbers the program names.
enum pc_color : int { black = 0, blue = 1, red = 4, light_grey = 7, white = 15 };

struct cell {
    unsigned char ch;
    unsigned char fg;  // 0-15
    unsigned char bg;  // 0-7
};

struct console_state {
    cell grid[screen_rows][screen_cols];
    int cur_x;  // 0-based column
    int cur_y;  // 0-based row
    int fg;
    int bg;
};

// Read-only view of the console, for the terminal end and for tests.
const console_state& console();

// The stream buffer behind ccout: characters go into the grid at the cursor.
class console_buf : public std::streambuf {
public:
    void gotoxy(int x, int y);  // 1-based column, then row
    void textcolor(int c);
    void textbackground(int c);

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* s, std::streamsize n) override;
};

extern std::ostream ccout;
extern console_buf& ccbuf;

void clrscr();
void gotoxy(int x, int y);
void textcolor(int c);
void textbackground(int c);
void putch(int c);
// Blocking read of one key byte; an extended key gives 0, then its scan code.
int getch();
// The adapter's own cursor service: 0-based row first, then column.
void set_cursor(int row, int col);

// Reset the grid to power-on state: blanks, light grey on black, cursor home,
// no key byte pending.
void console_reset();

// ---- the terminal end ---------------------------------------------------
// A key reader shows the grid if it needs to, blocks for one key and writes
// its bytes (1, or 0 and a scan code) into out; returns how many.
using key_reader = int (*)(unsigned char out[2]);
void console_attach(key_reader reader);

// Test end: keys come from a script of bytes; once it runs out every read
// yields Esc, so every loop of the program unwinds.
void console_script(std::string_view keys);
// How many script bytes are still unread.
std::size_t console_script_left();

// Helpers for building scripts and reading the grid in tests and tools.
std::string_view row_text(int row, char* buf);  // 1-based row, 80 chars
