#include "terminal_policy.h"

#include <algorithm>

namespace {

// Scan codes of the PC keyboard, in pc_key's order; F1 to F10 are 59 to 68.
constexpr unsigned char scan_codes[] = {Up,   Down,  Left, Right, Home, End, PgUp,
                                        PgDn, Ins,   Del,  59,    60,   61,  62,
                                        63,   64,    65,   66,    67,   68};
static_assert(sizeof scan_codes == static_cast<int>(pc_key::f10) + 1);

}  // namespace

int extended_key_bytes(pc_key k, unsigned char out[2]) {
    out[0] = 0;
    out[1] = scan_codes[static_cast<int>(k)];
    return 2;
}

pc_key function_key(int n) {
    return static_cast<pc_key>(static_cast<int>(pc_key::f1) + std::clamp(n, 1, 10) - 1);
}

int character_key_bytes(unsigned code, unsigned char out[2]) {
    if (code == 0 || code > 255) return 0;
    out[0] = static_cast<unsigned char>(code);
    return 1;
}

text_cursor text_cursor_of(const console_state& c) {
    return {c.cursor_shown, std::clamp(c.cur_y, 0, screen_rows - 1),
            std::clamp(c.cur_x, 0, screen_cols - 1)};
}

bool fits_grid(int cols, int rows) { return cols >= screen_cols && rows >= screen_rows; }

blind_key key_while_too_small(const unsigned char bytes[2], int n) {
    return n == 1 && bytes[0] == Esc ? blind_key::quit : blind_key::drop;
}
