#include "notices.h"

#include <algorithm>
#include <vector>

#include "console.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where each letter of a UTF-8 text starts, as the console reads letters.
std::vector<std::size_t> letter_starts(std::string_view s) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.size(); i += letter_bytes(s, i)) at.push_back(i);
    return at;
}

// A text for the notice rows, cut into the rows it takes: one when it fits
// the row, else two, broken at the last blank that leaves the rest room on
// the second row (or at the row's end when there is none).  A text longer
// than both rows loses its end, which would otherwise wrap and scroll the
// screen: the callers shorten what they can so that it never does.
std::vector<std::string> rows_of(const std::string& text) {
    const std::vector<std::size_t> at = letter_starts(text);
    const std::size_t cols = screen_cols;
    if (at.size() <= cols) return {text};
    std::size_t cut = cols;  // letters on the first row
    std::size_t skip = 0;    // a blank the break takes
    for (std::size_t k = cols; k > 0; --k) {
        if (text[at[k]] == ' ' && at.size() - k - 1 <= cols) {
            cut = k;
            skip = 1;
            break;
        }
    }
    const std::size_t rest = cut + skip < at.size() ? at[cut + skip] : text.size();
    const std::size_t second = cut + skip + cols;  // the first letter past the second row
    const std::size_t end = second < at.size() ? at[second] : text.size();
    return {text.substr(0, at[cut]), text.substr(rest, end - rest)};
}

}  // namespace

void notices::add(const std::string& text, int color) {
    // A text of two rows: its second row goes to the bottom, as notice 0.
    const std::vector<std::string> rows = rows_of(text);
    if (count + static_cast<int>(rows.size()) > max_rows) return;
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        colors[count] = color;
        texts[count++] = *r;
    }
}

void notices::add_path(std::string_view before, std::string_view path, std::string_view after) {
    add(path_text(before, path, after, std::max(rows_left(), 1)));
}

void notices::show() {
    if (count == 0) return;
    ccbuf.textbackground(black);
    bottom = console_shown_rows();
    for (int i = 0; i < count; ++i) {
        ccbuf.textcolor(colors[i]);
        ccbuf.gotoxy(1, bottom - i);
        cputs_letters(texts[i]);
    }
    ccbuf.textcolor(white);
    shown = true;
}

void notices::hide() {
    if (shown) {
        const int fg = console().fg, bg = console().bg;
        ccbuf.textbackground(black);
        ccbuf.textcolor(black);
        for (int i = 0; i < count; ++i) {
            ccbuf.gotoxy(1, bottom - i);
            ccout << std::string(letter_count(texts[i]), ' ');
        }
        ccbuf.textcolor(fg);
        ccbuf.textbackground(bg);
    }
    count = 0;
    shown = false;
}

std::string shortened_folder(std::string_view folder, std::size_t room) {
    static constexpr std::string_view dots = "...";
    const std::vector<std::size_t> at = letter_starts(folder);
    const std::size_t n = at.size();
    if (n <= room) return std::string(folder);
    if (room <= dots.size()) return std::string(dots.substr(0, room));
    // The head: through the separator that ends the first name ("/home/",
    // "C:\Games\"), if that leaves room for a tail.
    std::size_t head = 0, head_bytes = 0;  // in letters, in bytes
    for (std::size_t j = 1; j < n; ++j) {
        if (is_separator(folder[at[j]]) && !is_separator(folder[at[j - 1]]) && j > 2) {
            head = j + 1;
            head_bytes = at[j] + 1;
            break;
        }
    }
    if (head + dots.size() + 1 > room) head = head_bytes = 0;
    // The tail: the last parts that fit, from a separator on where there is
    // one, so no name is cut in the middle.
    const std::size_t first = at[n - (room - head - dots.size())];
    std::size_t start = first;
    while (start < folder.size() && !is_separator(folder[start])) ++start;
    if (start == folder.size()) start = first;  // one long name: its last letters
    return std::string(folder.substr(0, head_bytes)) + std::string(dots) + std::string(folder.substr(start));
}

// Two rows lose one letter to the blank where rows_of breaks them.
std::string path_text(std::string_view before, std::string_view path, std::string_view after, int rows) {
    const std::size_t fixed = letter_count(before) + letter_count(after);
    const std::size_t cells = static_cast<std::size_t>(rows) * screen_cols - (rows > 1 ? 1 : 0);
    const std::size_t room = cells > fixed ? cells - fixed : 0;
    return std::string(before) + shortened_folder(path, room) + std::string(after);
}
