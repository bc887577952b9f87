#include "terminal_paint.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include "terminal_policy.h"

// The painter keeps a copy of the grid as last painted and of what the
// terminal shows (each cell's look, the colours set, the cursor).  For each
// key it
//   1. compares only the rows the console wrote with its copy: a row that
//      did not change costs nothing, a changed one only between its first
//      and last changed cell;
//   2. when enough rows changed for a scroll to pay, looks within the block
//      of changed rows for rows that reappear shifted (a scrolled list) and
//      moves them with the scrolling region instead of drawing them again;
//   3. sends each changed cell: the cursor moved the cheapest way the
//      terminal offers, a short hop written over instead, colours only when
//      they differ, a blank row end erased in one go;
//   4. shows the text cursor where digits are typed, hides it elsewhere
//      and leaves it resting on the selection.
// On the editor's screens that sends less than ncurses' own refresh does
// (bench/README.md has the figures).

namespace {

// A hop along the row of up to this many cells is written over with the
// cells it passes (when they are in the colours set) rather than jumped.
constexpr int hop_rewrite_cells = 4;
// A scroll is sent only when it saves redrawing at least this many rows.
constexpr int scroll_min_gain = 3;
// A row ending in at least this many blanks of one background is finished
// with one erase to the end of the line.
constexpr int erase_min_blanks = 5;

// PC palette index to ANSI colour number.
constexpr int ansi_of[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr unsigned char any_fg = 255;      // a blank looks the same in any text colour
constexpr unsigned char unknown_bg = 254;  // never equal to a colour we draw

std::uint32_t rows_between(int top, int bottom) {
    return ((std::uint32_t{1} << (bottom + 1)) - 1) & ~((std::uint32_t{1} << top) - 1);
}

}  // namespace

term_painter::look term_painter::look_of(const cell& c) const {
    // Rows of looks are compared as bytes.
    static_assert(sizeof(look) == 8 && std::has_unique_object_representations_v<look>);
    if (looks_blank(c)) return {U' ', any_fg, c.bg};
    if (c.ch < 0x80) return {c.ch, c.fg, c.bg};
    char bytes[term_caps::letter_bytes];
    const bool shows = caps_.letter != nullptr && caps_.letter(c.ch, bytes) > 0;
    return {shows ? c.ch : U'?', c.fg, c.bg};
}

// One cell's text: ASCII as it is, a letter as the terminal takes it
// (look_of kept only letters it can show).
void term_painter::send_letter(char32_t ch) {
    if (ch < 0x80) {
        out_.bytes += static_cast<char>(ch);
        return;
    }
    char bytes[term_caps::letter_bytes];
    const int n = caps_.letter(ch, bytes);
    out_.bytes.append(bytes, static_cast<std::size_t>(n));
}

bool term_painter::rows_equal(const look* a, const look* b) {
    return std::memcmp(a, b, sizeof(look) * screen_cols) == 0;
}

void term_painter::emit(const char* cap) {
    if (cap != nullptr) out_.cap(cap);
}

void term_painter::forget() {
    known_ = false;
    fg_ = bg_ = -1;
    bold_ = false;
    row_ = col_ = -1;
    cursor_on_ = -1;
}

void term_painter::reset_attributes() {
    emit(caps_.sgr0);
    emit(caps_.op);
    fg_ = bg_ = -1;
    bold_ = false;
}

void term_painter::set_colors(unsigned char fg, unsigned char bg) {
    if (caps_.colors < 8) {
        // No colours: the bar is shown in reverse video.
        const int want = bg != 0 ? 1 : 0;
        if (want != bg_) {
            emit(want ? caps_.rev : caps_.sgr0);
            bg_ = want;
        }
        return;
    }
    if (fg != any_fg) {
        const bool want_bold = (fg & 8) && caps_.colors < 16;
        if (bold_ && !want_bold) reset_attributes();
        if (want_bold && !bold_) {
            emit(caps_.bold);
            bold_ = true;
        }
        if (fg != fg_) {
            const int n = ansi_of[fg & 7] + ((fg & 8) && caps_.colors >= 16 ? 8 : 0);
            if (caps_.setaf) emit(caps_.setaf(n));
            fg_ = fg;
        }
    }
    if (bg != bg_) {
        if (caps_.setab) emit(caps_.setab(ansi_of[bg & 7]));
        bg_ = bg;
    }
}

bool term_painter::fits_current_colors(const look& l) const {
    if (caps_.colors < 8) return (l.bg != 0 ? 1 : 0) == bg_;
    return l.bg == bg_ && (l.fg == any_fg || l.fg == fg_);
}

// From column 0 of a row to column `col` of it: the shorter of the
// relative and the absolute hop, the relative one when they tie; nothing
// when the terminal has neither.
std::string term_painter::along_from_0(int col) const {
    if (col == 0) return std::string();
    std::string right = caps_.cuf ? caps_.cuf(col) : "";
    std::string absolute = caps_.hpa ? caps_.hpa(col) : "";
    if (right.empty() || (!absolute.empty() && absolute.size() < right.size())) return absolute;
    return right;
}

// Moves the terminal's cursor to (r, c) with the fewest bytes.  The cases,
// each a candidate that replaces the best so far only when it is shorter,
// so on a tie the earlier one wins:
//   there already        nothing is sent;
//   anywhere             the absolute address (cup), the only move that
//                        does not depend on where the cursor is, and the
//                        one used while that is unknown (after a write to
//                        the last column, whose wrap terminals treat
//                        differently, or a change of scrolling region);
//   rightwards on a row  n columns right (cuf);
//   along the row        to the column (hpa);
//   to column 0          carriage return (cr);
//   to the next row      carriage return and one row down (cud1), then
//                        along that row from column 0 as above; kept only
//                        when the terminal can make that last hop.
void term_painter::move_to(int r, int c) {
    if (row_ == r && col_ == c) return;
    std::string best = caps_.cup(r, c);
    auto consider = [&](std::string cand) {
        if (!cand.empty() && cand.size() < best.size()) best = std::move(cand);
    };
    // Each candidate is copied before the next capability is formatted.
    const bool same_row = row_ == r && col_ >= 0;
    if (same_row && c > col_ && caps_.cuf) consider(caps_.cuf(c - col_));
    if (same_row && caps_.hpa) consider(caps_.hpa(c));
    if (same_row && c == 0 && caps_.cr) consider(caps_.cr);
    const bool next_row = row_ >= 0 && r == row_ + 1;
    if (next_row && caps_.cr && caps_.cud1) {
        const std::string tail = along_from_0(c);
        if (c == 0 || !tail.empty()) consider(std::string(caps_.cr) + caps_.cud1 + tail);
    }
    emit(best.c_str());
    row_ = r;
    col_ = c;
}

void term_painter::put(int r, int c, const look& l) {
    // A short hop along the row is cheaper written over than jumped: rewrite
    // the unchanged cells between when they are in the colours now set.
    if (row_ == r && col_ >= 0 && col_ < c && c - col_ <= hop_rewrite_cells) {
        bool same = true;
        for (int k = col_; k < c && same; ++k) same = fits_current_colors(on_screen_[r][k]);
        if (same)
            for (; col_ < c; ++col_) send_letter(on_screen_[r][col_].ch);
    }
    move_to(r, c);
    set_colors(l.fg, l.bg);
    send_letter(l.ch);
    on_screen_[r][c] = l;
    ++col_;
    if (col_ >= caps_.cols) row_ = col_ = -1;  // wrap state differs between terminals
}

// Scrolls a block of rows instead of drawing it again, when the changed
// rows hold a block that the terminal already shows one or more rows
// higher or lower (a list window that scrolled).
//
// What it searches: every shift k (up or down, up to the height of the
// changed block less one) and, for each, every run of consecutive rows r
// whose wanted picture equals the row r + k shown now, both rows inside
// the block from the first changed row to the last, so that no row
// outside that block ever moves.  A run's gain is the number of its rows
// that differ now (those a scroll spares drawing); the run with the
// greatest gain is kept, the first found on a tie.
// What it costs: for a block of h rows, at most 2h shifts of h row
// comparisons of 640 bytes each (h is 18 for the longest list window); it
// is only called when at least scroll_min_gain rows changed.
// When it gives up: when the terminal lacks a scrolling region (csr) or a
// scroll either way (ind, ri), or when the best run spares fewer than
// scroll_min_gain rows, which the region set and reset would not pay for.
// Otherwise it sets the region to the run's rows and the rows the shift
// vacates, scrolls |k| times, and returns the region's rows, which the
// caller compares and paints again over their whole width.
std::uint32_t term_painter::scroll_if_cheaper(std::uint32_t changed) {
    if (!caps_.csr || caps_.ind == nullptr || caps_.ri == nullptr) return 0;
    const int lo = std::countr_zero(changed);
    const int hi = std::bit_width(changed) - 1;
    bool differs[screen_rows] = {};
    for (int r = lo; r <= hi; ++r) differs[r] = !rows_equal(want_[r], on_screen_[r]);
    // The best run so far: rows a to b, moved by k.
    struct run {
        int gain = 0, a = 0, b = 0, k = 0;
    } best;
    for (int k = lo - hi; k <= hi - lo; ++k) {
        if (k == 0) continue;
        // Wanted row r would come from shown row r + k; both in the block.
        const int from = std::max(lo, lo - k);
        const int to = std::min(hi, hi - k);
        int a = -1;  // the first row of the run under way
        int gain = 0;
        for (int r = from; r <= to + 1; ++r) {
            const bool match = r <= to && rows_equal(want_[r], on_screen_[r + k]);
            if (match) {
                if (a < 0) {
                    a = r;
                    gain = 0;
                }
                if (differs[r]) ++gain;
            } else if (a >= 0) {
                if (gain > best.gain) best = {gain, a, r - 1, k};
                a = -1;
            }
        }
    }
    if (best.gain < scroll_min_gain) return 0;
    const int k = best.k;
    const int top = k > 0 ? best.a : best.a + k;
    const int bottom = k > 0 ? best.b + k : best.b;
    const int m = k > 0 ? k : -k;
    // Vacated rows take the current background where the terminal erases
    // in it; black is what the grid's blanks need.
    set_colors(any_fg, 0);
    emit(caps_.csr(top, bottom));
    row_ = col_ = -1;
    move_to(k > 0 ? bottom : top, 0);
    for (int i = 0; i < m; ++i) emit(k > 0 ? caps_.ind : caps_.ri);
    emit(caps_.csr(0, caps_.rows - 1));
    row_ = col_ = -1;
    const look vacated = {U' ', any_fg, caps_.bce ? static_cast<unsigned char>(0) : unknown_bg};
    if (k > 0) {
        for (int r = top; r <= bottom - m; ++r) std::copy_n(on_screen_[r + m], screen_cols, on_screen_[r]);
        for (int r = bottom - m + 1; r <= bottom; ++r) std::fill_n(on_screen_[r], screen_cols, vacated);
    } else {
        for (int r = bottom; r >= top + m; --r) std::copy_n(on_screen_[r - m], screen_cols, on_screen_[r]);
        for (int r = top; r < top + m; ++r) std::fill_n(on_screen_[r], screen_cols, vacated);
    }
    return rows_between(top, bottom);
}

// Whether a row holds only blanks of one background from col on, and enough
// of them for an erase to pay.
bool term_painter::blank_to_end(const look* row, int col) const {
    if (caps_.el == nullptr || !caps_.bce) return false;
    if (screen_cols - col < erase_min_blanks) return false;
    for (int k = col; k < screen_cols; ++k)
        if (row[k].ch != ' ' || row[k].bg != row[col].bg) return false;
    return true;
}

void term_painter::clear_to_end(int r, int col, unsigned char bg) {
    move_to(r, col);
    set_colors(any_fg, bg);
    emit(caps_.el);
    std::fill(on_screen_[r] + col, on_screen_[r] + screen_cols, look{U' ', any_fg, bg});
}

// Sends the cells of row r between first and last that the terminal does
// not show yet.
void term_painter::paint_row(int r, int first, int last) {
    // The bottom-right cell of a terminal that wraps at once would scroll
    // the whole screen when written.
    const bool skip_last = r == caps_.rows - 1 && caps_.am && !caps_.xenl && caps_.cols == screen_cols;
    const look* want = want_[r];
    // A row the terminal already shows (one a scroll moved into place)
    // takes one compare.
    if (std::memcmp(want + first, on_screen_[r] + first, sizeof(look) * static_cast<std::size_t>(last - first + 1)) == 0)
        return;
    for (int col = first; col <= last; ++col) {
        if (want[col] == on_screen_[r][col]) continue;
        if (skip_last && col == screen_cols - 1) continue;
        if (blank_to_end(want, col)) {
            clear_to_end(r, col, want[col].bg);
            return;
        }
        put(r, col, want[col]);
    }
}

void term_painter::set_cursor_visible(bool on) {
    if (cursor_on_ == (on ? 1 : 0)) return;
    emit(on ? caps_.cnorm : caps_.civis);
    cursor_on_ = on ? 1 : 0;
}

void term_painter::clear_in_black() {
    reset_attributes();
    set_colors(any_fg, 0);
    emit(caps_.clear);
    row_ = col_ = 0;
    const look blank = {U' ', any_fg, caps_.bce ? static_cast<unsigned char>(0) : unknown_bg};
    for (auto& row : on_screen_) std::fill_n(row, screen_cols, blank);
    known_ = true;
}

void term_painter::show_too_small(const char* text) {
    reset_attributes();
    emit(caps_.clear);
    const std::vector<std::string> rows = wrapped_rows(text, caps_.cols, caps_.rows);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        emit(caps_.cup(static_cast<int>(r), 0));
        out_.bytes += rows[r];
    }
    set_cursor_visible(false);
    known_ = false;
    row_ = col_ = -1;
}

void term_painter::paint(std::uint32_t written) {
    // The rows to bring out, each between two columns.
    std::uint32_t todo = 0;
    row_span span[screen_rows];
    if (known_) {
        const grid_changes ch = console_update_copy(grid_, written);
        todo = ch.rows;
        for (std::uint32_t m = todo; m != 0; m &= m - 1) {
            const int r = std::countr_zero(m);
            span[r] = ch.span[r];
            for (int col = span[r].first; col <= span[r].last; ++col)
                want_[r][col] = look_of(grid_[r][col]);
        }
    } else {
        // The terminal's picture is lost: every cell is wanted again.
        console_update_copy(grid_, all_screen_rows);
        for (int r = 0; r < screen_rows; ++r)
            for (int col = 0; col < screen_cols; ++col) want_[r][col] = look_of(grid_[r][col]);
        clear_in_black();
        todo = all_screen_rows;
        std::fill_n(span, screen_rows, row_span{0, screen_cols - 1});
    }
    // A terminal of 24 rows shows the grid's first 24: the rows below it
    // are kept in the copies but not sent (the program writes nothing there
    // then), and painted afresh once the terminal grows.
    if (caps_.rows < screen_rows) todo &= rows_between(0, caps_.rows - 1);
    if (std::popcount(todo) >= scroll_min_gain) {
        const std::uint32_t moved = scroll_if_cheaper(todo);
        for (std::uint32_t m = moved; m != 0; m &= m - 1)
            span[std::countr_zero(m)] = row_span{0, screen_cols - 1};
        todo |= moved;
    }
    for (std::uint32_t m = todo; m != 0; m &= m - 1) {
        const int r = std::countr_zero(m);
        paint_row(r, span[r].first, span[r].last);
    }
    const text_cursor tc = text_cursor_of(console());
    move_to(tc.row, tc.col);
    set_cursor_visible(tc.shown);
}
