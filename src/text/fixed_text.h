// Text in the fixed char fields of the store's and the menus' tables.
#pragma once

#include <cstddef>
#include <string_view>

// Copies at most N - 1 characters of `s` and the terminator into `field`: a
// text too long for its field is cut, never written past it.
template <std::size_t N>
void copy_cut(char (&field)[N], std::string_view s) {
    static_assert(N > 0, "a field holds at least its terminator");
    field[s.copy(field, N - 1)] = '\0';
}
