#include "terminal_win_logic.h"

namespace {

// Unchanged cells between two changes that are cheaper rewritten than
// skipped with a second write.
constexpr int max_gap = 4;

struct span {
    int left;
    int right;
};

// The changed stretches of one row, recorded as shown; returns how many.
int changed_spans(const console_state& c, int row, win_cell* shown, span* out) {
    int n = 0;
    for (int col = 0; col < screen_cols; ++col) {
        const win_cell want = win_look(c.grid[row][col]);
        if (want == shown[col]) continue;
        shown[col] = want;
        if (n > 0 && col - out[n - 1].right - 1 <= max_gap)
            out[n - 1].right = col;
        else
            out[n++] = {col, col};
    }
    return n;
}

}  // namespace

win_cell win_look(const cell& c) {
    // A blank's text colour cannot be seen: one attribute for all blanks of
    // a background, so a change of it alone is no change to write.  White,
    // not the console's usual light grey: Wine's console in a terminal sends
    // light grey text as a reset of all attributes, background included.
    if (c.ch == ' ' || c.fg == c.bg)
        return {' ', static_cast<unsigned char>(white | ((c.bg & 15) << 4))};
    const auto attr = static_cast<unsigned char>((c.fg & 15) | ((c.bg & 15) << 4));
    return {(c.ch >= 32 && c.ch < 127) ? c.ch : static_cast<unsigned char>('?'), attr};
}

void win_painter::update(const console_state& c, std::uint32_t rows, rect_sink& sink) {
    if (!known_) {
        for (int r = 0; r < screen_rows; ++r)
            for (int col = 0; col < screen_cols; ++col) shown_[r][col] = win_look(c.grid[r][col]);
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
        const int n = (rows >> r) & 1u ? changed_spans(c, r, shown_[r], s) : 0;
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
    auto ext = [&](int scan) {
        out[0] = 0;
        out[1] = static_cast<unsigned char>(scan);
        return 2;
    };
    // The VK_ codes are fixed by Windows; spelled out so this builds anywhere.
    constexpr std::uint16_t vk_back = 0x08, vk_return = 0x0D, vk_escape = 0x1B, vk_prior = 0x21,
                            vk_next = 0x22, vk_end = 0x23, vk_home = 0x24, vk_left = 0x25,
                            vk_up = 0x26, vk_right = 0x27, vk_down = 0x28, vk_insert = 0x2D,
                            vk_delete = 0x2E, vk_f1 = 0x70, vk_f10 = 0x79;
    switch (k.virtual_key) {
        case vk_up: return ext(Up);
        case vk_down: return ext(Down);
        case vk_left: return ext(Left);
        case vk_right: return ext(Right);
        case vk_home: return ext(Home);
        case vk_end: return ext(End);
        case vk_prior: return ext(PgUp);
        case vk_next: return ext(PgDn);
        case vk_insert: return ext(Ins);
        case vk_delete: return ext(Del);
        case vk_return: out[0] = Enter; return 1;
        case vk_back: out[0] = Bkspace; return 1;
        case vk_escape: out[0] = Esc; return 1;
        default: break;
    }
    if (k.virtual_key >= vk_f1 && k.virtual_key <= vk_f10) return ext(59 + (k.virtual_key - vk_f1));
    // A bare 0 byte would read as the start of an extended key; characters
    // beyond one byte mean nothing to the editor.
    if (k.unicode_char > 0 && k.unicode_char < 256) {
        out[0] = static_cast<unsigned char>(k.unicode_char);
        return 1;
    }
    return 0;
}
