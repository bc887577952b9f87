/*
 * Decides, without touching a terminal, what bytes a key becomes, how the too-small notice reads,
 * breaks into rows and is left, and which characters fit one console cell. No function keeps state
 * between calls. The notice's wording and the key that quits it both depend on `unsaved`, so they
 * must change together.
 */
#include "terminal_policy.h"

#include <algorithm>

pc_key function_key(int n) {
    // Relies on f1 to f10 being consecutive in pc_key: 3 gives f1 + 2, which is f3. Numbers
    // outside the range go to the nearest end, so 12 gives f10.
    return static_cast<pc_key>(static_cast<int>(pc_key::f1) + std::clamp(n, 1, 10) - 1);
}

int character_key_bytes(unsigned code, unsigned char out[2]) {
    if (code == 0 || code > 255) return 0;
    out[0] = static_cast<unsigned char>(code);
    return 1;
}

const char* too_small_text(screen_word w, bool unsaved) {
    const bool window = w == screen_word::window;
    if (!unsaved) return window ? "dvedit needs an 80x24 window (Esc quits)" : "dvedit needs an 80x24 terminal (Esc quits)";
    return window ? "dvedit needs an 80x24 window (unsaved changes: N quits without saving them)"
                  : "dvedit needs an 80x24 terminal (unsaved changes: N quits without saving them)";
}

bool too_small_quits(const unsigned char bytes[2], int n, bool unsaved) {
    // An extended key comes as two bytes, so its scan code is never compared with a letter.
    if (n != 1) return false;
    return unsaved ? bytes[0] == 'n' || bytes[0] == 'N' : bytes[0] == Esc;
}

std::vector<std::string> wrapped_rows(std::string_view text, int cols, int rows) {
    std::vector<std::string> out;
    if (cols <= 0) return out;
    const auto width = static_cast<std::size_t>(cols);
    while (!text.empty() && static_cast<int>(out.size()) < rows) {
        std::size_t take = std::min(text.size(), width);
        // The search reaches one character past the row, so a word ending exactly at the edge
        // stays: "ab cd ef" in 5 columns gives "ab cd", then "ef".
        if (take < text.size()) {
            // The last blank that ends a word inside the row, if any.
            const std::size_t blank = text.substr(0, width + 1).rfind(' ');
            // A blank at 0 would make an empty row.
            if (blank != std::string_view::npos && blank > 0) take = blank;
        }
        out.emplace_back(text.substr(0, take));
        text.remove_prefix(take);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    }
    return out;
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
    for (const auto& r : not_one) {
        // Stopping here needs the ranges ascending and disjoint: 0x0370 is past the first range
        // and below 0x0483, so it takes one cell.
        if (c < r.first) return true;
        if (c <= r.last) return false;
    }
    return true;
}
