// The console's state and the hook its terminal end attaches to.  Kept apart
// from the drawing functions so the curses end can include it beside
// curses.h, whose getch would clash with the console's.
#pragma once

#include <cstdint>

constexpr int screen_cols = 80;
constexpr int screen_rows = 25;
// The grid needs a terminal of at least 80 columns and this many rows: the
// screens use rows 1 to 22, the notices the terminal's last two rows.
constexpr int min_screen_rows = 24;
// Row sets are bit masks: bit r for row r (0-based).
constexpr std::uint32_t all_screen_rows = (std::uint32_t{1} << screen_rows) - 1;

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

// A cell holds a letter, not a byte: text written with cputs_letters (a
// folder's name) keeps the letters its owner wrote, and the terminal end
// shows each as well as it can.  Everything else written holds printable
// ASCII only.
struct cell {
    char32_t ch;       // a Unicode code point, never a control character
    unsigned char fg;  // 0-15
    unsigned char bg;  // 0-7
    std::uint16_t spare = 0;  // no padding: cells are compared as bytes
};

struct console_state {
    cell grid[screen_rows][screen_cols];
    int cur_x;  // 0-based column
    int cur_y;  // 0-based row
    int fg;
    int bg;
    bool cursor_shown;  // the adapter cursor service placed it last
    // Where the hidden cursor rests, 0-based: the first cell of what takes
    // the keys, which screen readers and Braille displays follow.
    int rest_x;
    int rest_y;
};

// Read-only view of the console, for the terminal end and for tests.
const console_state& console();

// The rows written since the last call, bit r for row r (0-based), so that a
// terminal end looks only at those.  A row written with what it already held
// is still marked: the end compares what it shows with what is wanted.
std::uint32_t console_take_dirty_rows();

// ---- what changed, for an end that keeps a copy of what it shows -------
// An end that paints only changes keeps the grid as it last showed it.  On
// each paint it passes the rows that may have changed (those from
// console_take_dirty_rows(), or all_screen_rows once it no longer knows what
// it shows); only those rows are compared, so an unchanged row costs nothing.

using cell_grid = cell[screen_rows][screen_cols];

// The columns from a row's first changed cell to its last, both included.
struct row_span {
    std::uint8_t first;
    std::uint8_t last;
};

struct grid_changes {
    std::uint32_t rows;          // the rows that differ from the copy
    row_span span[screen_rows];  // for each of those rows; the rest are undefined
};

// Compares the named rows of `copy` with the console grid, cell for cell,
// brings `copy` up to the grid and reports where they differed.  Rows not
// named are taken to be equal and left alone.
grid_changes console_update_copy(cell_grid& copy, std::uint32_t rows);

// ---- the terminal end ---------------------------------------------------
// How many of the grid's rows the terminal shows (min_screen_rows to
// screen_rows; screen_rows until an end says otherwise): the notices stand
// on the last two of them.  Set by the terminal end whenever its size is
// known.
void console_set_shown_rows(int rows);
int console_shown_rows();
// Whether the program holds edits that quitting now would lose, so that an
// end offering a way out (the too-small notice) asks for it twice.  Set by
// the program.
void console_set_unsaved(bool unsaved);
bool console_unsaved();
// The keys have ended (a key script ran out, or the user chose to quit
// from a terminal end's notice): every read answers Esc from then on, and
// the program ends without asking anything more.  Set by the key source.
void console_set_ending();
bool console_ending();

// A key reader shows the grid if it needs to, blocks for one key and writes
// its bytes (1, or 0 and a scan code) into out; returns how many.  Once the
// grid is shown and before it blocks, it runs the task the program left
// (console_run_deferred), and shows the grid again if that task drew.
using key_reader = int (*)(unsigned char out[2]);
void console_attach(key_reader reader);

// Work that must be done before the next key is read but need not delay
// the answer to the last one (the journal of unsaved values, with its
// flush to disk): the key reader runs it after the screen is shown.  One
// task at a time; leaving another replaces it, leaving none drops it.
using console_task = void (*)(void* context);
void console_defer(console_task task, void* context);
// Runs the task left, once; whether there was one.
bool console_run_deferred();

