// Reading the console grid in tests: a row's text, a cell, the text as it
// looks (a cell drawn in its own background shows as a blank), and the rows
// of the blue selection bar.  Every reader takes the grid to look at, the
// live console unless told, so a recorded screen can be read the same way.
#pragma once

#include <string>

#include "console.h"

namespace test_screen {

inline const cell& at(int x, int y, const console_state& st = console()) {
    return st.grid[y - 1][x - 1];
}

// Row text as stored in the grid, trailing blanks dropped.
inline std::string row(int r, const console_state& st = console()) {
    std::string s;
    for (int c = 1; c <= screen_cols; ++c) s += static_cast<char>(at(c, r, st).ch);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Columns from..to (1-based, inclusive) as they look.  Trailing blanks dropped.
inline std::string visible(int r, int from = 1, int to = screen_cols,
                           const console_state& st = console()) {
    std::string s;
    for (int c = from; c <= to; ++c) {
        const cell& k = at(c, r, st);
        s += k.fg == k.bg ? ' ' : static_cast<char>(k.ch);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}
inline std::string visible(int r, const console_state& st) { return visible(r, 1, screen_cols, st); }

// The rows whose cell at column x lies on the blue bar, as "3 4 ".
inline std::string bar_rows(int x, const console_state& st = console()) {
    std::string s;
    for (int r = 1; r <= screen_rows; ++r)
        if (at(x, r, st).bg == blue) s += std::to_string(r) + " ";
    return s;
}

// The rows with a blue cell in any column, the same way.
inline std::string any_bar_rows(const console_state& st = console()) {
    std::string s;
    for (int r = 1; r <= screen_rows; ++r)
        for (int c = 1; c <= screen_cols; ++c)
            if (at(c, r, st).bg == blue) {
                s += std::to_string(r) + " ";
                break;
            }
    return s;
}

}  // namespace test_screen
