// What both terminal ends decide alike: the extended keys' bytes, the
// cursor, and a terminal smaller than the grid.
#include "terminal_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(TerminalPolicy, ExtendedKeysAreAZeroAndThePcScanCode) {
    struct {
        pc_key k;
        int scan;
    } cases[] = {{pc_key::up, 72},     {pc_key::down, 80},      {pc_key::left, 75},
                 {pc_key::right, 77},  {pc_key::home, 71},      {pc_key::end, 79},
                 {pc_key::page_up, 73}, {pc_key::page_down, 81}, {pc_key::insert, 82},
                 {pc_key::del, 83},    {function_key(1), 59},   {function_key(10), 68}};
    for (const auto& c : cases) {
        unsigned char out[2] = {0xAA, 0xAA};
        EXPECT_EQ(extended_key_bytes(c.k, out), 2);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(out[1], c.scan);
    }
    unsigned char out[2] = {0xAA, 0xAA};
    EXPECT_EQ(character_key_bytes('7', out), 1);
    EXPECT_EQ(out[0], '7');
    EXPECT_EQ(character_key_bytes(255, out), 1);
    // A 0 byte would start an extended key; wider characters mean nothing.
    EXPECT_EQ(character_key_bytes(0, out), 0);
    EXPECT_EQ(character_key_bytes(256, out), 0);
}

TEST(TerminalPolicy, OnlyEscLeavesWhileTheTerminalIsTooSmall) {
    EXPECT_TRUE(fits_grid(80, 25));
    EXPECT_TRUE(fits_grid(120, 40));
    EXPECT_FALSE(fits_grid(79, 25));
    EXPECT_FALSE(fits_grid(80, 24));
    struct {
        unsigned char bytes[2];
        int n;
        blind_key want;
    } cases[] = {{{Esc, 0}, 1, blind_key::quit},
                 {{Enter, 0}, 1, blind_key::drop},
                 {{'5', 0}, 1, blind_key::drop},
                 {{0, Up}, 2, blind_key::drop},
                 // The scan code 27 of an extended key is no Esc.
                 {{0, Esc}, 2, blind_key::drop}};
    for (const auto& c : cases)
        EXPECT_EQ(key_while_too_small(c.bytes, c.n), c.want) << int(c.bytes[0]);
    quit_by_escape q;
    EXPECT_FALSE(q.quitting());
    q.start();
    EXPECT_TRUE(q.quitting());
    unsigned char out[2] = {0, 0};
    EXPECT_EQ(quit_by_escape::answer(out), 1);
    EXPECT_EQ(out[0], Esc);
}

TEST(TerminalPolicy, TheTextCursorStaysInsideTheGrid) {
    console_state c{};
    c.cursor_shown = true;
    c.cur_x = screen_cols;  // just past the last column, after a write there
    c.cur_y = 3;
    text_cursor tc = text_cursor_of(c);
    EXPECT_TRUE(tc.shown);
    EXPECT_EQ(tc.row, 3);
    EXPECT_EQ(tc.col, screen_cols - 1);
    c.cursor_shown = false;
    EXPECT_FALSE(text_cursor_of(c).shown);
}

}  // namespace
