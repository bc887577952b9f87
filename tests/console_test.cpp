#include "console.h"

#include <gtest/gtest.h>

#include <string>

#include "screen.h"

namespace {

using test_screen::at;
using test_screen::row;

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { console_reset(); }
};

TEST_F(ConsoleTest, StartsBlankLightGreyOnBlackWithTheCursorHome) {
    for (int r = 1; r <= screen_rows; ++r) EXPECT_EQ(row(r), "");
    EXPECT_EQ(console().fg, 7);
    EXPECT_EQ(console().bg, 0);
    EXPECT_EQ(console().cur_x, 0);
    EXPECT_EQ(console().cur_y, 0);
}

// The reader for tools: all 80 characters of a row, trailing blanks too.
TEST_F(ConsoleTest, RowTextGivesTheWholeRow) {
    char buf[screen_cols];
    for (int r = 1; r <= screen_rows; ++r) EXPECT_EQ(row_text(r, buf), std::string(80, ' '));
    gotoxy(3, 2);
    textbackground(1);
    ccout << "ab";
    EXPECT_EQ(row_text(2, buf), "  ab" + std::string(76, ' '));
}

TEST_F(ConsoleTest, StreamAndPlainFunctionsShareOneCursorAndColour) {
    ccbuf.gotoxy(10, 3);
    ccbuf.textcolor(4);
    textbackground(1);
    ccout << "abc";
    EXPECT_EQ(row(3).substr(9, 3), "abc");
    EXPECT_EQ(at(10, 3).fg, 4);
    EXPECT_EQ(at(12, 3).bg, 1);
    EXPECT_EQ(at(13, 3).ch, ' ');
    // The cursor stands after the last character, and putch continues there.
    putch('d');
    EXPECT_EQ(at(13, 3).ch, 'd');
    gotoxy(1, 25);
    textcolor(15);
    ccbuf.textbackground(0);
    ccout << "z";
    EXPECT_EQ(at(1, 25).ch, 'z');
    EXPECT_EQ(at(1, 25).fg, 15);
    EXPECT_EQ(at(1, 25).bg, 0);
}

TEST_F(ConsoleTest, AdapterCursorIsZeroBasedRowFirst) {
    set_cursor(2, 50);  // row 3, column 51 in console terms
    putch('?');
    EXPECT_EQ(at(51, 3).ch, '?');
    EXPECT_EQ(console().cur_x, 51);
    EXPECT_EQ(console().cur_y, 2);
    // The text cursor shows only while it is placed this way (typing digits).
    EXPECT_TRUE(console().cursor_shown);
    ccbuf.gotoxy(1, 1);
    EXPECT_FALSE(console().cursor_shown);
}

TEST_F(ConsoleTest, ClearScreenUsesTheCurrentBackgroundAndHomesTheCursor) {
    ccbuf.gotoxy(5, 5);
    ccout << "text";
    textbackground(1);
    clrscr();
    for (int r = 1; r <= screen_rows; ++r)
        for (int c = 1; c <= screen_cols; ++c) {
            ASSERT_EQ(at(c, r).ch, ' ');
            ASSERT_EQ(at(c, r).bg, 1);
        }
    EXPECT_EQ(console().cur_x, 0);
    EXPECT_EQ(console().cur_y, 0);
}

TEST_F(ConsoleTest, PositionsOffTheScreenAreIgnored) {
    gotoxy(3, 4);
    for (auto [x, y] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-5, -5}}) gotoxy(x, y);
    set_cursor(25, 0);
    set_cursor(0, 80);
    set_cursor(-1, 3);
    EXPECT_EQ(console().cur_x, 2);
    EXPECT_EQ(console().cur_y, 3);
}

TEST_F(ConsoleTest, ColoursAreKeptWithinThePalette) {
    textcolor(15 + 16);
    textbackground(9);
    EXPECT_EQ(console().fg, 15);
    EXPECT_EQ(console().bg, 1);
}

TEST_F(ConsoleTest, OnlyPrintableAsciiReachesTheGrid) {
    gotoxy(1, 2);
    ccout << std::string("a\x1b[2J\tb\x7f\x80\xff", 10);
    putch('\n');
    putch(0);
    EXPECT_EQ(row(2).substr(0, 12), "a?[2J?b?????");
    // A text's letters beyond ASCII, by the stream, are bytes of unknown
    // meaning: one '?' each.
    gotoxy(1, 3);
    ccout << "\xc3\xa9";
    EXPECT_EQ(at(1, 3).ch, U'?');
    EXPECT_EQ(at(2, 3).ch, U'?');
}

// Text in letters (a folder's name): one cell a letter, holding the letter;
// what a terminal could take for a control, or what is no UTF-8, is '?'.
TEST_F(ConsoleTest, LettersTakeOneCellEach) {
    const struct {
        const char* text;
        std::u32string cells;
    } cases[] = {
        {"Jeu \xc3\xa9t\xc3\xa9", U"Jeu \u00e9t\u00e9"},
        {"\xd0\x98\xd0\xb3\xd1\x80\xd0\xb0", U"\u0418\u0433\u0440\u0430"},
        {"\xe6\xb8\xb8\xf0\x9f\x8e\xae", U"\u6e38\U0001f3ae"},  // the end judges their width
        {"a\x1b[1m\x7f", U"a?[1m?"},                             // C0 controls and DEL
        {"\xc2\x9b" "1m", U"?1m"},                                 // a C1 control (CSI)
        {"\xc3(\xa9\xe2\x82", U"?(???"},                          // stray and cut-off bytes
        {"\xc0\xaf\xed\xa0\x80", U"???"},                         // overlong, a surrogate
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        console_reset();
        gotoxy(5, 4);
        cputs_letters(c.text);
        std::u32string got;
        for (std::size_t k = 0; k < c.cells.size(); ++k) got += at(5 + static_cast<int>(k), 4).ch;
        EXPECT_EQ(got, c.cells);
        EXPECT_EQ(console().cur_x, 4 + static_cast<int>(c.cells.size())) << "one cell a letter";
        EXPECT_EQ(letter_count(c.text), c.cells.size());
    }
    // Wraps at the row's end like any text.
    console_reset();
    gotoxy(80, 1);
    cputs_letters("\xc3\xa9\xc3\xa8");
    EXPECT_EQ(at(80, 1).ch, U'\u00e9');
    EXPECT_EQ(at(1, 2).ch, U'\u00e8');
}

TEST_F(ConsoleTest, WritingPastTheRowEndWrapsAndTheLastRowScrolls) {
    gotoxy(79, 1);
    ccout << "xyz";
    EXPECT_EQ(at(79, 1).ch, 'x');
    EXPECT_EQ(at(80, 1).ch, 'y');
    EXPECT_EQ(at(1, 2).ch, 'z');
    gotoxy(1, 24);
    ccout << "top";
    gotoxy(80, 25);
    ccout << "ab";
    EXPECT_EQ(row(23).substr(0, 3), "top");
    EXPECT_EQ(at(80, 24).ch, 'a');
    EXPECT_EQ(at(1, 25).ch, 'b');
}

TEST_F(ConsoleTest, ExtendedKeysArriveAsZeroThenScanCode) {
    console_script(std::string("a\0H\r\0P", 6));
    EXPECT_EQ(getch(), 'a');
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(getch(), Up);
    EXPECT_EQ(getch(), Enter);
    EXPECT_EQ(getch(), 0);
    EXPECT_EQ(getch(), Down);
    EXPECT_EQ(console_script_left(), 0u);
    // A spent script answers Escape for ever, so every loop can unwind.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(getch(), Esc);
}

TEST_F(ConsoleTest, TheTextCursorShowsOnlyWhereTheCursorServicePlacedIt) {
    EXPECT_FALSE(console().cursor_shown);
    set_cursor(4, 51);
    EXPECT_TRUE(console().cursor_shown);
    EXPECT_EQ(console().cur_y, 4);
    EXPECT_EQ(console().cur_x, 51);
    hide_cursor();
    EXPECT_FALSE(console().cursor_shown);
    EXPECT_EQ(console().cur_x, 51) << "hiding keeps the position";
    set_cursor(4, 51);
    gotoxy(1, 1);
    EXPECT_FALSE(console().cursor_shown);
}

TEST_F(ConsoleTest, DirtyRowsNameTheRowsWrittenSinceTheLastLook) {
    console_take_dirty_rows();
    EXPECT_EQ(console_take_dirty_rows(), 0u) << "taking the rows clears them";
    gotoxy(1, 3);
    ccout << "a";
    gotoxy(80, 5);
    ccout << "bc";  // wraps onto row 6
    textcolor(4);   // colours and the cursor alone change nothing on screen
    gotoxy(1, 9);
    EXPECT_EQ(console_take_dirty_rows(), (1u << 2) | (1u << 4) | (1u << 5));
    gotoxy(80, 25);
    ccout << "xy";  // scrolls: every row moved
    EXPECT_EQ(console_take_dirty_rows(), (1u << 25) - 1);
    clrscr();
    EXPECT_EQ(console_take_dirty_rows(), (1u << 25) - 1);
}

TEST_F(ConsoleTest, CopyUpdateReportsWhereTheNamedRowsDifferAndBringsThemUpToDate) {
    cell_grid copy{};  // all zero: differs from every cell of the grid
    grid_changes ch = console_update_copy(copy, all_screen_rows);
    ASSERT_EQ(ch.rows, all_screen_rows);
    EXPECT_EQ(ch.span[0].first, 0);
    EXPECT_EQ(ch.span[24].last, screen_cols - 1);
    gotoxy(1, 7);
    ccout << "same";
    console_update_copy(copy, console_take_dirty_rows());

    gotoxy(10, 3);
    ccout << "abc";
    gotoxy(80, 5);
    ccout << "x";
    gotoxy(1, 7);
    ccout << "same";  // written again, unchanged
    gotoxy(40, 9);
    textcolor(4);
    ccout << " ";  // a blank in another colour is another cell
    gotoxy(3, 13);
    textbackground(1);
    ccout << " ";  // only the background, a cell that straddles two words of the row
    const std::uint32_t written = console_take_dirty_rows();
    ASSERT_EQ(written, (1u << 2) | (1u << 4) | (1u << 6) | (1u << 8) | (1u << 12));
    ch = console_update_copy(copy, written);
    EXPECT_EQ(ch.rows, (1u << 2) | (1u << 4) | (1u << 8) | (1u << 12));
    const struct {
        int row, first, last;
    } spans[] = {{2, 9, 11}, {4, 79, 79}, {8, 39, 39}, {12, 2, 2}};
    for (const auto& s : spans) {
        EXPECT_EQ(ch.span[s.row].first, s.first) << "row " << s.row;
        EXPECT_EQ(ch.span[s.row].last, s.last) << "row " << s.row;
    }
    EXPECT_EQ(console_update_copy(copy, all_screen_rows).rows, 0u) << "the copy is up to date";

    // A row not named is left alone, changed or not, until it is named.
    gotoxy(1, 11);
    ccout << "later";
    EXPECT_EQ(console_update_copy(copy, 1u << 2).rows, 0u);
    EXPECT_EQ(copy[10][0].ch, ' ');
    ch = console_update_copy(copy, console_take_dirty_rows());
    EXPECT_EQ(ch.rows, 1u << 10);
    EXPECT_EQ(ch.span[10].first, 0);
    EXPECT_EQ(ch.span[10].last, 4);
    EXPECT_EQ(copy[10][4].ch, 'r');
}

}  // namespace
