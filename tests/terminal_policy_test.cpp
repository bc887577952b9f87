// What both terminal ends decide alike: the extended keys' bytes and the
// keys read while the terminal is smaller than the grid, the notice's rows
// and where the cursor stands.
#include <string>
#include <vector>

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
                 {pc_key::del, 83},    {function_key(1), 59},   {function_key(10), 68},
                 // Alt+Q's code for every Alt chord: never a digit's, Enter's or Esc's.
                 {pc_key::alt_chord, 16}};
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

// Keys while the terminal is too small: only the notice's way out quits,
// Esc with nothing unsaved, N (either case) with unsaved edits.
TEST(TerminalPolicy, OnlyTheWayOutTheNoticeNamesQuitsWhileTheTerminalIsTooSmall) {
    const unsigned char esc[2] = {Esc, 0}, n[2] = {'n', 0}, big_n[2] = {'N', 0}, digit[2] = {'5', 0},
                        ext_esc[2] = {0, Esc}, ext_n[2] = {0, 'n'};
    const struct {
        const unsigned char* bytes;
        int count;
        bool unsaved;
        bool quits;
    } cases[] = {
        {esc, 1, false, true},     {n, 1, false, false},     {digit, 1, false, false},
        {ext_esc, 2, false, false}, {esc, 1, true, false},   {n, 1, true, true},
        {big_n, 1, true, true},    {ext_n, 2, true, false},  {digit, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes[0]) + "/" + std::to_string(c.count) + (c.unsaved ? " unsaved" : ""));
        EXPECT_EQ(too_small_quits(c.bytes, c.count, c.unsaved), c.quits);
    }
    EXPECT_STREQ(too_small_text(screen_word::terminal, false), "dvedit needs an 80x24 terminal (Esc quits)");
    EXPECT_STREQ(too_small_text(screen_word::window, false), "dvedit needs an 80x24 window (Esc quits)");
    EXPECT_STREQ(too_small_text(screen_word::terminal, true),
                 "dvedit needs an 80x24 terminal (unsaved changes: N quits without saving them)");
    EXPECT_STREQ(too_small_text(screen_word::window, true),
                 "dvedit needs an 80x24 window (unsaved changes: N quits without saving them)");
}

// The notice wrapped at the terminal's width: words whole where they fit,
// a longer one cut at the row's end, no more rows than there are.
TEST(TerminalPolicy, TheTooSmallNoticeIsWrappedAtTheWidth) {
    using lines = std::vector<std::string>;
    const std::string text = "dvedit needs an 80x24 terminal (unsaved changes: N quits without saving them)";
    const struct {
        int cols, rows;
        lines want;
    } cases[] = {
        {80, 24, {text}},
        {60, 24, {"dvedit needs an 80x24 terminal (unsaved changes: N quits", "without saving them)"}},
        {40, 24, {"dvedit needs an 80x24 terminal (unsaved", "changes: N quits without saving them)"}},
        {20, 24, {"dvedit needs an", "80x24 terminal", "(unsaved changes: N", "quits without saving", "them)"}},
        {20, 2, {"dvedit needs an", "80x24 terminal"}},
        {5, 3, {"dvedi", "t", "needs"}},
        {6, 24, {"dvedit", "needs", "an", "80x24", "termin", "al", "(unsav", "ed", "change", "s: N", "quits",
                 "withou", "t", "saving", "them)"}},
        {0, 24, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        EXPECT_EQ(wrapped_rows(text, c.cols, c.rows), c.want);
    }
}

TEST(TerminalPolicy, AHiddenCursorRestsWhereTheProgramLeftIt) {
    console_state st{};
    st.cur_x = 40;
    st.cur_y = 10;
    st.rest_x = 9;
    st.rest_y = 4;
    text_cursor tc = text_cursor_of(st);
    EXPECT_FALSE(tc.shown);
    EXPECT_EQ(tc.row, 4);
    EXPECT_EQ(tc.col, 9);
    st.cursor_shown = true;
    tc = text_cursor_of(st);
    EXPECT_TRUE(tc.shown);
    EXPECT_EQ(tc.row, 10);
    EXPECT_EQ(tc.col, 40);
}

}  // namespace
