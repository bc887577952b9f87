#include "menu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console.h"
#include "screen.h"

namespace {

using namespace test_screen;

menu numbered(int n, int my) {
    menu m(n, 10, 3, my);
    for (int k = 1; k <= n; ++k) m.assign(k, ("entry " + std::to_string(k)).c_str());
    return m;
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override { console_reset(); }
};

TEST_F(MenuTest, ANewMenuDrawsNothingUntilShownThenBarsItsFirstEntryInItsWindow) {
    menu m(3, 20, 5, 2);
    m.assign(1, "one");
    m.assign(2, "two");
    m.assign(3, "three");
    for (int r = 1; r <= screen_rows; ++r) EXPECT_EQ(visible(r), "") << r;
    m.display();
    // At column 20 from row 5, two rows of window: the third entry waits
    // below; white text, the first entry on the blue bar.
    EXPECT_EQ(visible(5), std::string(19, ' ') + "one");
    EXPECT_EQ(visible(6), std::string(19, ' ') + "two");
    EXPECT_EQ(visible(7), "");
    EXPECT_EQ(any_bar_rows(), "5 ");
    EXPECT_EQ(at(20, 5).fg, white);
    EXPECT_EQ(at(20, 6).fg, white);
    EXPECT_EQ(at(20, 6).bg, black);
    // An entry never assigned is empty.
    EXPECT_STREQ(menu(8, 10, 3, 18).get_menu_text(8), "");
}

TEST_F(MenuTest, EraseTakesTheMenuOffAndKeepsItsColoursForTheNextDisplay) {
    gotoxy(1, 4);
    ccout << std::string(80, 'X');
    menu m = numbered(3, 18);
    m.display();
    m.erase();
    // Every cell the menu drew is black on black, the bar's too; the row
    // tail beyond the text is left alone.
    for (int r = 3; r <= 5; ++r) EXPECT_EQ(visible(r, 10, 16), "") << r;
    EXPECT_EQ(at(10, 3).bg, black);
    EXPECT_EQ(visible(4, 1, 9), std::string(9, 'X'));
    EXPECT_EQ(visible(4, 17, screen_cols), std::string(64, 'X'));
    m.display();
    EXPECT_EQ(visible(4), std::string(9, 'X') + "entry 2" + std::string(64, 'X'));
    EXPECT_EQ(any_bar_rows(), "3 ");
    EXPECT_EQ(at(10, 4).fg, white);
}

TEST_F(MenuTest, DisplayDrawsBarExactlyAsWideAsItsTextAndLeavesRowTails) {
    gotoxy(1, 4);
    ccout << std::string(80, 'X');
    menu m(3, 10, 3, 18);
    m.assign(1, "Structures");
    m.assign(2, "Save");
    m.assign(3, "Exit");
    m.display();
    EXPECT_EQ(row(3).substr(9, 10), "Structures");
    for (int c = 10; c <= 19; ++c) EXPECT_EQ(at(c, 3).bg, 1) << c;
    EXPECT_EQ(at(20, 3).bg, 0);
    EXPECT_EQ(at(10, 4).fg, 15);
    EXPECT_EQ(at(10, 4).bg, 0);
    // No clearing: the old row tail after "Save" stays.
    EXPECT_EQ(row(4), std::string(9, 'X') + "Save" + std::string(67, 'X'));
    // Colours end as the normal ones, cursor after the last text.
    EXPECT_EQ(console().fg, 15);
    EXPECT_EQ(console().bg, 0);
    EXPECT_EQ(console().cur_x, 13);
    EXPECT_EQ(console().cur_y, 4);
}

TEST_F(MenuTest, LongListScrollsOneRowAtATimeAndWrapsInJumps) {
    menu m = numbered(34, 18);
    m.display();
    EXPECT_EQ(visible(3), std::string(9, ' ') + "entry 1");
    EXPECT_EQ(visible(20), std::string(9, ' ') + "entry 18");
    EXPECT_EQ(visible(21), "");

    for (int i = 0; i < 17; ++i) m.select(down);
    EXPECT_EQ(m.selected(), 18);
    EXPECT_EQ(m.top, 0);
    EXPECT_EQ(any_bar_rows(), "20 ");

    m.select(down);
    EXPECT_EQ(m.selected(), 19);
    EXPECT_EQ(m.top, 1);
    EXPECT_EQ(visible(3), std::string(9, ' ') + "entry 2");
    EXPECT_EQ(visible(20), std::string(9, ' ') + "entry 19");
    EXPECT_EQ(any_bar_rows(), "20 ");

    // Up on the first visible row scrolls by exactly one.
    for (int i = 0; i < 17; ++i) m.select(up);
    EXPECT_EQ(m.selected(), 2);
    EXPECT_EQ(m.top, 1);
    m.select(up);
    EXPECT_EQ(m.selected(), 1);
    EXPECT_EQ(m.top, 0);
    EXPECT_EQ(any_bar_rows(), "3 ");

    // Wrap from the first entry to the last shows the last 18.
    m.select(up);
    EXPECT_EQ(m.selected(), 34);
    EXPECT_EQ(m.top, 16);
    EXPECT_EQ(visible(3), std::string(9, ' ') + "entry 17");
    EXPECT_EQ(visible(20), std::string(9, ' ') + "entry 34");
    EXPECT_EQ(any_bar_rows(), "20 ");
    // And back to the top.
    m.select(down);
    EXPECT_EQ(m.selected(), 1);
    EXPECT_EQ(m.top, 0);
    EXPECT_EQ(visible(3), std::string(9, ' ') + "entry 1");
}

TEST_F(MenuTest, ShortMenusWrapWithoutScrolling) {
    for (int n : {1, 3, 18}) {
        console_reset();
        menu m = numbered(n, 18);
        m.display();
        m.select(up);
        EXPECT_EQ(m.selected(), n);
        EXPECT_EQ(m.top, 0);
        m.select(down);
        EXPECT_EQ(m.selected(), 1);
        EXPECT_EQ(m.top, 0);
        EXPECT_EQ(any_bar_rows(), "3 ");
    }
}

TEST_F(MenuTest, ScrollingBlanksTheTailsOfLongerTexts) {
    menu m(3, 10, 3, 1);
    m.assign(1, "a long first entry");
    m.assign(2, "short");
    m.assign(3, "mid entry");
    m.display();
    m.select(down);
    EXPECT_EQ(visible(3), std::string(9, ' ') + "short");
    // The blanked cells are black on black.
    EXPECT_EQ(at(20, 3).fg, 0);
    EXPECT_EQ(at(20, 3).bg, 0);
    EXPECT_EQ(visible(4), "");
}

TEST_F(MenuTest, AnEmptySelectedEntryShowsNoBar) {
    menu m(2, 10, 3, 18);
    m.assign(2, "two");
    m.display();
    EXPECT_EQ(any_bar_rows(), "");
}

TEST_F(MenuTest, AnUnknownDirectionChangesNothing) {
    menu m = numbered(5, 18);
    m.display();
    const console_state before = console();
    m.select(static_cast<direction>(7));
    EXPECT_EQ(m.selected(), 1);
    EXPECT_EQ(std::memcmp(&before, &console(), sizeof before), 0);
}

TEST_F(MenuTest, AssignCopiesPercentSignsAndCutsOverlongTexts) {
    menu m(2, 10, 3, 18);
    m.assign(1, "100%s %d");
    EXPECT_STREQ(m.get_menu_text(1), "100%s %d");
    const std::string longer(60, 'q');
    m.assign(2, longer.c_str());
    EXPECT_EQ(std::string(m.get_menu_text(2)), std::string(44, 'q'));
}

// An entry number outside the menu is a caller's bug, stopped where it is
// made in a test build (asserts are on there).
TEST(MenuDeathTest, AnEntryNumberOutOfRangeIsACallersBug) {
#ifdef NDEBUG
    GTEST_SKIP() << "asserts are off in this build";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    menu m(8, 10, 3, 18);
    EXPECT_DEATH(m.assign(0, "x"), "out of range");
    EXPECT_DEATH(m.assign(51, "x"), "out of range");
    EXPECT_DEATH(m.get_menu_text(51), "out of range");
    EXPECT_DEATH(m.select(9), "out of range");
    EXPECT_DEATH(m.select(0), "out of range");
#endif
}

TEST_F(MenuTest, ShrinkingBelowTheSelectionMovesItToTheLastEntry) {
    // Editor columns: 11 fields, the last one selected, then 7 fields.
    menu m = numbered(11, 18);
    for (int i = 0; i < 10; ++i) m.select(down);
    ASSERT_EQ(m.selected(), 11);
    m.change_number(7);
    EXPECT_EQ(m.selected(), 7);
    console_reset();
    m.display();
    EXPECT_EQ(any_bar_rows(), "9 ");
    EXPECT_EQ(visible(10), "");
    m.select(down);
    EXPECT_EQ(m.selected(), 1);

    // A scrolled window is brought back inside the shorter list.
    menu w = numbered(34, 18);
    w.select(up);  // entry 34, top 16
    w.change_number(20);
    EXPECT_EQ(w.selected(), 20);
    EXPECT_EQ(w.top, 2);
    console_reset();
    w.display();
    EXPECT_EQ(visible(20), std::string(9, ' ') + "entry 20");
    EXPECT_EQ(visible(21), "");

    // Growing keeps the selection and the old texts come back.
    m.change_number(11);
    EXPECT_EQ(m.selected(), 1);
    EXPECT_STREQ(m.get_menu_text(11), "entry 11");
    // Counts outside 1..50 are held to that range.
    m.change_number(80);
    EXPECT_EQ(m.num, 50);
    m.change_number(0);
    EXPECT_EQ(m.num, 1);
    EXPECT_EQ(m.selected(), 1);
}

}  // namespace
