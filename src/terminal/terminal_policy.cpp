/*
 * Turns key numbers and character codes into PC key values, decides what the too-small notice says
 * and how it answers a key, and tells which letters fill one console cell. The notice's wording
 * and its answer to a key share armed_, so text() can change after key() has run. The other
 * functions keep no state.
 */
#include "terminal_policy.h"

#include <algorithm>

// Relies on f1 to f10 being consecutive in pc_key: 3 gives f1 + 2, so f3. Numbers outside are
// clamped, 0 to f1 and 12 to f10.
pc_key function_key(int n) {
    return static_cast<pc_key>(static_cast<int>(pc_key::f1) + std::clamp(n, 1, 10) - 1);
}

int character_key_bytes(unsigned code, unsigned char out[2]) {
    if (code == 0 || code > 255) return 0;
    out[0] = static_cast<unsigned char>(code);
    return 1;
}

// terminal_reader compares the returned pointers, not the characters, to decide on a repaint, so
// each state needs its own literal.
const char* too_small_notice::text(screen_word w, bool unsaved) const {
    const bool window = w == screen_word::window;
    if (!unsaved) return window ? "dvedit needs an 80x24 window (Esc quits)" : "dvedit needs an 80x24 terminal (Esc quits)";
    if (armed_)
        return window ? "dvedit needs an 80x24 window (unsaved changes: Esc again quits without saving)"
                      : "dvedit needs an 80x24 terminal (unsaved changes: Esc again quits without saving)";
    return window ? "dvedit needs an 80x24 window (unsaved changes: Esc twice quits without saving)"
                  : "dvedit needs an 80x24 terminal (unsaved changes: Esc twice quits without saving)";
}

blind_key too_small_notice::key(const unsigned char bytes[2], int n, bool unsaved) {
    const bool esc = n == 1 && bytes[0] == Esc;
    // Esc, x, Esc gives arm, drop, arm: the two must be adjacent.
    if (!esc) {
        armed_ = false;
        return blind_key::drop;
    }
    if (!unsaved || armed_) return blind_key::quit;
    armed_ = true;
    return blind_key::arm;
}

bool takes_one_console_cell(char32_t c) {
    if (c > 0xffff) return false;
    // Ranges of letters that take no cell or two, in order (from Unicode's
    // East Asian Width and general categories, the blocks a console meets).
    static constexpr struct {
        char32_t first, last;
    } not_one[] = {
        {0x0300, 0x036f}, {0x0483, 0x0489}, {0x0591, 0x05bd}, {0x0610, 0x061a}, {0x064b, 0x065f},
        {0x0e31, 0x0e31}, {0x0e34, 0x0e3a}, {0x0e47, 0x0e4e},
        {0x1100, 0x115f}, {0x1ab0, 0x1aff}, {0x1dc0, 0x1dff},
        {0x200b, 0x200f}, {0x2028, 0x202e}, {0x2060, 0x206f}, {0x20d0, 0x20ff},
        {0x231a, 0x231b}, {0x2329, 0x232a}, {0x23e9, 0x23ec}, {0x2e80, 0x303e}, {0x3041, 0x33ff},
        {0x3400, 0x4dbf}, {0x4e00, 0x9fff}, {0xa000, 0xa4cf}, {0xa960, 0xa97f}, {0xac00, 0xd7a3},
        {0xd800, 0xdfff}, {0xf900, 0xfaff}, {0xfe00, 0xfe0f}, {0xfe10, 0xfe19}, {0xfe20, 0xfe6f},
        {0xfeff, 0xfeff}, {0xff00, 0xff60}, {0xffe0, 0xffe6}, {0xfff0, 0xffff},
    };
    // Needs the ranges ascending and disjoint: U+0400 passes the first range and lies below
    // 0x0483, so the search stops there with true.
    for (const auto& r : not_one) {
        if (c < r.first) return true;
        if (c <= r.last) return false;
    }
    return true;
}
