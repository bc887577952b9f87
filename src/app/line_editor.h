// The line editor of a number: the digits of a typed field, after a "?"
// prompt right of the value column.
#pragma once

#include <string_view>

#include "iniedit.h"

// The line editor takes no more digits than a stored value can hold, so what
// the value column shows is exactly what the store keeps and Save writes.
constexpr int edit_max_digits = ini::value_cap - 1;

// What the line editor hands back: 1 on Enter, -1 on Esc, with the digits
// typed up to then (kept on Esc too).
struct typed_number {
    int status;
    char digits[edit_max_digits + 1];
    std::string_view text() const { return digits; }
};

// Reads up to edit_max_digits digits after a "?" at row nx, column ny
// (0-based, row first).  It reads the key bytes themselves (getch), not the
// menus' `key`, which folds digits and Backspace into "other": the 0 byte
// and the scan code of an extended key come to it as two bytes it ignores,
// since the terminal ends give no key a scan code that is a digit,
// Backspace, Enter or Esc.
typed_number edit(int nx, int ny);
// The adapter's cursor: 0-based row x, column y.
void go(int x, int y);
