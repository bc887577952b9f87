// The text console the editor draws on: one 80x25 grid of coloured cells,
// a cursor and the current colours, plus the keyboard.  Everything that is
// written lands in the grid; whoever is attached as the terminal end (the
// real terminal, or a key script in tests) shows it and supplies keys.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string_view>

#include "console_state.h"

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
// Writes UTF-8 text at the cursor, one cell a letter, as ccout does bytes:
// for a text whose letters are known to be meant as such (a folder's name
// from the system).  A control character, or a byte that starts no letter,
// takes a cell of '?'.  Text whose encoding is unknown (what a file holds)
// goes through ccout, which shows only printable ASCII.
void cputs_letters(std::string_view utf8);
// The letters of a UTF-8 text; a byte that starts no letter counts as one.
std::size_t letter_count(std::string_view utf8);
// The bytes of the letter that starts at utf8[i]: 1 for a byte that starts
// none, so a text is walked letter by letter as cputs_letters draws it.
std::size_t letter_bytes(std::string_view utf8, std::size_t i);
// Blocking read of one key byte; an extended key gives 0, then its scan code.
int getch();
// The adapter's own cursor service: 0-based row first, then column.  The
// text cursor shows only after this, until the next gotoxy or hide_cursor.
void set_cursor(int row, int col);
// Hides the text cursor where it stands (the position is kept).
void hide_cursor();
// Where the hidden cursor rests until the next call or clrscr: 1-based
// column, then row, as gotoxy.
void rest_cursor(int x, int y);

// Reset the grid to power-on state: blanks, light grey on black, cursor home,
// no key byte pending, all 25 rows shown, nothing unsaved, not ending, no
// task left.
void console_reset();

// Test end: keys come from a script of bytes; once it runs out every read
// yields Esc and the console is ending, so every loop of the program
// unwinds and nothing more is asked.
void console_script(std::string_view keys);
// How many script bytes are still unread.
std::size_t console_script_left();

// Helpers for building scripts and reading the grid in tests and tools.
// 1-based row, 80 chars; a letter beyond ASCII reads as '?'.
std::string_view row_text(int row, char* buf);
