// What both terminal ends decide alike: the extended keys' bytes and the
// keys read while the terminal is smaller than the grid.
#include <string>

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

// Keys while the terminal is too small, as scripts: E an Esc, x any other
// key, U an extended key; what the last key leads to.
TEST(TerminalPolicy, OnlyEscLeavesWhileTheTerminalIsTooSmallAndTwiceWithUnsavedEdits) {
    const struct {
        const char* keys;
        bool unsaved;
        blind_key last;
    } cases[] = {
        {"E", false, blind_key::quit},  {"x", false, blind_key::drop},  {"U", false, blind_key::drop},
        {"E", true, blind_key::arm},    {"EE", true, blind_key::quit},  {"ExE", true, blind_key::arm},
        {"EUE", true, blind_key::arm},  {"ExEE", true, blind_key::quit}, {"Ex", true, blind_key::drop},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keys) + (c.unsaved ? " unsaved" : ""));
        too_small_notice n;
        blind_key got = blind_key::drop;
        for (const char* k = c.keys; *k; ++k) {
            // The scan code 27 of an extended key is no Esc.
            const unsigned char esc[2] = {Esc, 0}, other[2] = {'5', 0}, ext[2] = {0, Esc};
            got = *k == 'E' ? n.key(esc, 1, c.unsaved) : *k == 'x' ? n.key(other, 1, c.unsaved) : n.key(ext, 2, c.unsaved);
        }
        EXPECT_EQ(got, c.last);
    }
    // The notice says what the next Esc does, and names the window on Windows.
    too_small_notice n;
    EXPECT_STREQ(n.text(screen_word::terminal, false), "dvedit needs an 80x24 terminal (Esc quits)");
    EXPECT_STREQ(n.text(screen_word::window, false), "dvedit needs an 80x24 window (Esc quits)");
    EXPECT_STREQ(n.text(screen_word::terminal, true),
                 "dvedit needs an 80x24 terminal (unsaved changes: Esc twice quits without saving)");
    const unsigned char esc[2] = {Esc, 0};
    n.key(esc, 1, true);
    EXPECT_STREQ(n.text(screen_word::window, true),
                 "dvedit needs an 80x24 window (unsaved changes: Esc again quits without saving)");
    n.reset();
    EXPECT_EQ(n.key(esc, 1, true), blind_key::arm) << "a notice shown again starts afresh";
}

}  // namespace
