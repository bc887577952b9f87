// The program's own notices: one-line texts on the screen's last two rows
// (about the terminal, the files, the journal, a Save that failed, a
// question), and a folder's path shortened to fit them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "console_state.h"

// The notices waiting for the screen or standing on it.  They stay until
// the next key, so the user sees why fields read "n/a" or where Save will
// write, without a message screen in the way.  A text too long for one row
// takes both.
class notices {
public:
    static constexpr int max_rows = 2;

    // A text that finds no rows left is dropped.
    void add(const std::string& text, int color = white);
    // before + path + after on the rows still free, the path shortened to
    // fit them.
    void add_path(std::string_view before, std::string_view path, std::string_view after);
    int rows_left() const { return max_rows - count; }
    // Notice 0 stands on the last row the terminal shows, a second one on
    // the row above.
    void show();
    // Blanks the notices shown and forgets them all, leaving the colours as
    // they were so the caller's next output looks as it would have without
    // them.
    void hide();
    // The row the upper notice stands on, once shown.
    int top_row() const { return bottom - count + 1; }
    // The notices not shown yet: none once they are on the screen.
    notices unshown() const { return shown ? notices{} : *this; }

private:
    std::string texts[max_rows];
    int colors[max_rows] = {};
    int count = 0;
    bool shown = false;
    int bottom = screen_rows;  // the row notice 0 was shown on
};

// A folder's path (UTF-8) cut to at most `room` letters for a notice: its
// first part and its last parts with "..." in between (a path without
// separators keeps its end), never a letter cut in two.  Shorter paths
// come back as they are.
std::string shortened_folder(std::string_view folder, std::size_t room);

// before + path + after on `rows` notice rows (one or two), the path
// shortened in its middle to fit them: its start and its last folder stay,
// which is the one the user knows.
std::string path_text(std::string_view before, std::string_view path, std::string_view after, int rows);
