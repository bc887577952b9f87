#include "terminal_win_logic.h"

#include "terminal_policy.h"

namespace {

// Unchanged cells between two changes that are cheaper rewritten than
// skipped with a second write.
constexpr int max_gap = 4;

struct span {
    int left;
    int right;
};

// The changed stretches of one row, recorded as on the screen; returns how many.
int changed_spans(const console_state& c, int row, win_cell* on_screen, span* out) {
    int n = 0;
    for (int col = 0; col < screen_cols; ++col) {
        const win_cell want = win_look(c.grid[row][col]);
        if (want == on_screen[col]) continue;
        on_screen[col] = want;
        if (n > 0 && col - out[n - 1].right - 1 <= max_gap)
            out[n - 1].right = col;
        else
            out[n++] = {col, col};
    }
    return n;
}

}  // namespace

win_cell win_look(const cell& c) {
    // One attribute for all blanks of a background.  White, not the
    // console's usual light grey: Wine's console in a terminal sends light
    // grey text as a reset of all attributes, background included.
    if (looks_blank(c))
        return {u' ', static_cast<unsigned char>(white | ((c.bg & 15) << 4))};
    const auto attr = static_cast<unsigned char>((c.fg & 15) | ((c.bg & 15) << 4));
    // The grid holds letters only (the console keeps controls out): what
    // is left to decide is whether one fits a console cell.
    return {takes_one_console_cell(c.ch) ? static_cast<char16_t>(c.ch) : u'?', attr};
}

void win_painter::update(const console_state& c, std::uint32_t rows, rect_sink& sink) {
    if (!known_) {
        for (int r = 0; r < screen_rows; ++r)
            for (int col = 0; col < screen_cols; ++col) on_screen_[r][col] = win_look(c.grid[r][col]);
        known_ = true;
        sink.write({0, 0, screen_rows - 1, screen_cols - 1});
        return;
    }
    // Blocks still growing downwards: a changed stretch with the same
    // columns as one on the row above goes into that stretch's write.
    constexpr int most = screen_cols / 2 + 1;
    win_rect open[most];
    int n_open = 0;
    for (int r = 0; r < screen_rows; ++r) {
        span s[most];
        const int n = (rows >> r) & 1u ? changed_spans(c, r, on_screen_[r], s) : 0;
        win_rect next[most];
        int n_next = 0;
        for (int i = 0; i < n; ++i) {
            win_rect grown = {r, s[i].left, r, s[i].right};
            for (int k = 0; k < n_open; ++k) {
                if (open[k].left == s[i].left && open[k].right == s[i].right) {
                    grown.top = open[k].top;
                    open[k].bottom = -1;  // taken over by this row's block
                }
            }
            next[n_next++] = grown;
        }
        for (int k = 0; k < n_open; ++k)
            if (open[k].bottom >= 0) sink.write(open[k]);
        for (int i = 0; i < n_next; ++i) open[i] = next[i];
        n_open = n_next;
    }
    for (int k = 0; k < n_open; ++k) sink.write(open[k]);
}

int win_key_bytes(const win_key& k, unsigned char out[2]) {
    if (!k.down) return 0;
    // dwControlKeyState's bits, fixed by Windows.
    constexpr std::uint32_t alt_down = 0x0001 | 0x0002, ctrl_down = 0x0004 | 0x0008, shift_down = 0x0010;
    // The VK_ codes are fixed by Windows; spelled out so this builds anywhere.
    constexpr std::uint16_t vk_back = 0x08, vk_return = 0x0D, vk_shift = 0x10, vk_control = 0x11,
                            vk_menu = 0x12, vk_escape = 0x1B, vk_prior = 0x21, vk_next = 0x22,
                            vk_end = 0x23, vk_home = 0x24, vk_left = 0x25, vk_up = 0x26,
                            vk_right = 0x27, vk_down = 0x28, vk_insert = 0x2D, vk_delete = 0x2E,
                            vk_n = 0x4E, vk_f1 = 0x70, vk_f10 = 0x79;
    const bool alt = (k.control_state & alt_down) != 0, ctrl = (k.control_state & ctrl_down) != 0;
    if (alt && !ctrl) {
        const bool modifier = k.virtual_key == vk_shift || k.virtual_key == vk_control || k.virtual_key == vk_menu;
        return modifier ? 0 : extended_key_bytes(pc_key::alt_chord, out);
    }
    // The key marked N, whatever letter the layout gives it (a Russian one
    // types a Cyrillic letter there), so that the questions' N works in
    // every layout.
    if (k.virtual_key == vk_n && !alt && !ctrl) {
        out[0] = (k.control_state & shift_down) ? 'N' : 'n';
        return 1;
    }
    switch (k.virtual_key) {
        case vk_up: return extended_key_bytes(pc_key::up, out);
        case vk_down: return extended_key_bytes(pc_key::down, out);
        case vk_left: return extended_key_bytes(pc_key::left, out);
        case vk_right: return extended_key_bytes(pc_key::right, out);
        case vk_home: return extended_key_bytes(pc_key::home, out);
        case vk_end: return extended_key_bytes(pc_key::end, out);
        case vk_prior: return extended_key_bytes(pc_key::page_up, out);
        case vk_next: return extended_key_bytes(pc_key::page_down, out);
        case vk_insert: return extended_key_bytes(pc_key::insert, out);
        case vk_delete: return extended_key_bytes(pc_key::del, out);
        case vk_return: out[0] = Enter; return 1;
        case vk_back: out[0] = Bkspace; return 1;
        case vk_escape: out[0] = Esc; return 1;
        default: break;
    }
    if (k.virtual_key >= vk_f1 && k.virtual_key <= vk_f10)
        return extended_key_bytes(function_key(k.virtual_key - vk_f1 + 1), out);
    return character_key_bytes(k.unicode_char, out);
}
