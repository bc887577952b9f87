// The Win32 console end's own decisions: the attribute byte of a cell, the
// rectangles written after a change, and the key bytes of a key event.
// Built and run on every platform (under Wine for the Windows build).
#include "terminal_win_logic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <vector>

#include "console.h"
#include "menu.h"

void PrintTo(const win_rect& r, std::ostream* os) {
    *os << "rows " << r.top << "-" << r.bottom << " cols " << r.left << "-" << r.right;
}

namespace {

// A fake console: keeps every rectangle written and the cells it received,
// copied from the painter as the real end does.
class fake_console : public rect_sink {
public:
    explicit fake_console(const win_painter& p) : painter(p) {}
    void write(const win_rect& r) override {
        rects.push_back(r);
        for (int row = r.top; row <= r.bottom; ++row)
            for (int col = r.left; col <= r.right; ++col) cells[row][col] = painter.on_screen(row, col);
    }
    bool shows_the_grid() const {
        for (int row = 0; row < screen_rows; ++row)
            for (int col = 0; col < screen_cols; ++col)
                if (!(cells[row][col] == win_look(console().grid[row][col]))) return false;
        return true;
    }

    const win_painter& painter;
    std::vector<win_rect> rects;
    win_cell cells[screen_rows][screen_cols] = {};
};

class PainterTest : public ::testing::Test {
protected:
    void SetUp() override { console_reset(); }

    // One look, as the console end takes it before reading a key.
    std::vector<win_rect> paint() {
        screen.rects.clear();
        painter.update(console(), console_take_dirty_rows(), screen);
        return screen.rects;
    }

    win_painter painter;
    fake_console screen{painter};
};

TEST(WinLook, AttributeIsThePcColourPairAndOnlyVisibleTextIsKept) {
    struct {
        cell in;
        win_cell want;
    } cases[] = {
        {{'A', 15, 1}, {'A', 0x1F}},           // white on blue
        {{'x', 4, 0}, {'x', 0x04}},            // red on black
        {{'~', 7, 7}, {' ', 0x7F}},            // text in its own background: a blank
        {{' ', 4, 0}, {' ', 0x0F}},            // a blank's text colour is not kept
        {{' ', 7, 1}, {' ', 0x1F}},
        {{0xE9, 15, 0}, {u'\u00e9', 0x0F}},    // a letter beyond ASCII is itself
        {{0x0418, 15, 0}, {u'\u0418', 0x0F}},
        {{0x6E38, 15, 0}, {'?', 0x0F}},        // takes two cells
        {{0x0301, 15, 0}, {'?', 0x0F}},        // takes none (combining)
        {{0x200B, 15, 0}, {'?', 0x0F}},        // takes none (format)
        {{0x1F3AE, 15, 0}, {'?', 0x0F}},       // beyond one UTF-16 unit
        {{'9', 9, 1}, {'9', 0x19}},            // light blue on blue still shows
    };
    for (const auto& c : cases) {
        const win_cell got = win_look(c.in);
        EXPECT_EQ(got.ch, c.want.ch) << int(c.in.ch) << " fg " << int(c.in.fg) << " bg " << int(c.in.bg);
        EXPECT_EQ(got.attr, c.want.attr) << int(c.in.ch) << " fg " << int(c.in.fg) << " bg " << int(c.in.bg);
    }
}

TEST(WinLook, ControlsWrittenEitherWayReachTheConsoleAsQuestionMarks) {
    console_reset();
    ccbuf.gotoxy(1, 1);
    ccout << "\x07\x7f\x1b";
    cputs_letters("\x07\x7f\xc2\x85");  // BEL, DEL, NEL (a C1 control)
    for (int col = 0; col < 6; ++col) {
        EXPECT_EQ(win_look(console().grid[0][col]).ch, u'?') << "column " << col;
    }
}

TEST_F(PainterTest, FirstLookWritesTheWholeScreenOnceAndAfterForgetAgain) {
    ccbuf.gotoxy(10, 1);
    ccout << "title";
    EXPECT_EQ(paint(), (std::vector<win_rect>{{0, 0, 24, 79}}));
    EXPECT_TRUE(screen.shows_the_grid());
    EXPECT_TRUE(paint().empty()) << "nothing changed";
    painter.forget();
    EXPECT_EQ(paint(), (std::vector<win_rect>{{0, 0, 24, 79}}));
}

TEST_F(PainterTest, BarMoveWritesOnlyTheTwoEntries) {
    menu m(8, 10, 3, 18);
    const char* texts[] = {"Structures", "Infantry", "Air-Crafts", "Vehicles",
                           "Marine Vehicles", "Save", "Load Defult", "Exit"};
    for (int i = 0; i < 8; ++i) m.assign(i + 1, texts[i]);
    m.display();
    paint();
    // The menu wipes and redraws all its rows; only the two entries whose
    // background changed go out.
    m.select(down);
    EXPECT_EQ(paint(), (std::vector<win_rect>{{2, 9, 2, 18}, {3, 9, 3, 16}}));
    EXPECT_TRUE(screen.shows_the_grid());
    // Wrapping from the first entry to the last.
    m.select(up);
    paint();
    m.select(up);
    EXPECT_EQ(paint(), (std::vector<win_rect>{{2, 9, 2, 18}, {9, 9, 9, 12}}));
    EXPECT_TRUE(screen.shows_the_grid());
}

TEST_F(PainterTest, RectanglesFollowTheChangedCells) {
    paint();
    struct {
        const char* what;
        void (*change)();
        std::vector<win_rect> want;
    } cases[] = {
        {"one cell", [] { gotoxy(5, 2); putch('a'); }, {{1, 4, 1, 4}}},
        {"a short gap is written over", [] { gotoxy(5, 3); ccout << "b    b"; }, {{2, 4, 2, 9}}},
        {"a long gap is two writes", [] { gotoxy(5, 4); ccout << "c     c"; }, {{3, 4, 3, 4}, {3, 10, 3, 10}}},
        {"the same columns on rows below join",
         [] { for (int y = 4; y <= 6; ++y) { gotoxy(30, y); ccout << "xyz"; } },
         {{3, 29, 5, 31}}},
        {"other columns below do not",
         [] { gotoxy(30, 8); ccout << "x"; gotoxy(30, 9); ccout << "xy"; },
         {{7, 29, 7, 29}, {8, 29, 8, 30}}},
        {"two columns of blocks", [] { for (int y = 11; y <= 12; ++y) { gotoxy(10, y); ccout << "ab"; gotoxy(30, y); ccout << "cd"; } },
         {{10, 9, 11, 10}, {10, 29, 11, 30}}},
        {"the bottom row", [] { gotoxy(80, 25); putch('z'); }, {{24, 79, 24, 79}}},
    };
    for (const auto& c : cases) {
        c.change();
        EXPECT_EQ(paint(), c.want) << c.what;
        EXPECT_TRUE(screen.shows_the_grid()) << c.what;
    }
}

TEST_F(PainterTest, RowsNotMarkedAreNotLookedAt) {
    paint();
    gotoxy(1, 7);
    ccout << "seen later";
    console_take_dirty_rows();  // taken by someone else: this look skips row 7
    EXPECT_TRUE(paint().empty());
    gotoxy(1, 8);
    putch('q');
    EXPECT_EQ(paint(), (std::vector<win_rect>{{7, 0, 7, 0}}));
}

TEST_F(PainterTest, ManyRandomChangesEndAsTheGrid) {
    std::srand(7);
    paint();
    for (int step = 0; step < 300; ++step) {
        const int n = 1 + std::rand() % 6;
        for (int k = 0; k < n; ++k) {
            textcolor(std::rand() % 16);
            textbackground(std::rand() % 8);
            gotoxy(1 + std::rand() % screen_cols, 1 + std::rand() % screen_rows);
            const char pick[] = "ab  x?\x01";
            for (int len = std::rand() % 12; len > 0; --len) putch(pick[std::rand() % 7]);
        }
        if (step % 50 == 49) clrscr();
        const std::vector<win_rect> rects = paint();
        ASSERT_TRUE(screen.shows_the_grid()) << "step " << step;
        for (const win_rect& r : rects) {
            ASSERT_TRUE(r.top <= r.bottom && r.left <= r.right && r.top >= 0 && r.left >= 0 &&
                        r.bottom < screen_rows && r.right < screen_cols);
        }
    }
}

TEST(WinKeys, KeyEventsBecomeThePcKeyBytes) {
    struct {
        win_key in;
        int n;
        unsigned char b0, b1;
    } cases[] = {
        {{true, 0x26, 0}, 2, 0, Up},          {{true, 0x28, 0}, 2, 0, Down},
        {{true, 0x25, 0}, 2, 0, Left},        {{true, 0x27, 0}, 2, 0, Right},
        {{true, 0x24, 0}, 2, 0, Home},        {{true, 0x23, 0}, 2, 0, End},
        {{true, 0x21, 0}, 2, 0, PgUp},        {{true, 0x22, 0}, 2, 0, PgDn},
        {{true, 0x2D, 0}, 2, 0, Ins},         {{true, 0x2E, 0}, 2, 0, Del},
        {{true, 0x70, 0}, 2, 0, 59},          {{true, 0x79, 0}, 2, 0, 68},  // F1, F10
        {{true, 0x0D, '\r'}, 1, Enter, 0},    {{true, 0x08, 8}, 1, Bkspace, 0},
        {{true, 0x1B, 27}, 1, Esc, 0},        {{true, 0x35, '5'}, 1, '5', 0},
        {{true, 0x41, 'a'}, 1, 'a', 0},       {{true, 0x20, ' '}, 1, ' ', 0},
        // Arrows with a character behind them (some consoles send one) are
        // still arrows.
        {{true, 0x26, 0xE0}, 2, 0, Up},
        // No key of their own: key-up, lone modifiers, F11, a character
        // beyond one byte.
        {{false, 0x41, 'a'}, 0, 0, 0},        {{false, 0x26, 0}, 0, 0, 0},
        {{true, 0x10, 0}, 0, 0, 0},           {{true, 0x11, 0}, 0, 0, 0},
        {{true, 0x12, 0}, 0, 0, 0},           {{true, 0x7A, 0}, 0, 0, 0},
        {{true, 0x41, 0x263A}, 0, 0, 0},
        // Alt chords (left or right Alt, with Shift too) are the one Alt
        // chord key: never a digit, an Esc or a move; Alt alone is none.
        {{true, 0x53, 's', 0x0002}, 2, 0, 16}, {{true, 0x35, '5', 0x0001}, 2, 0, 16},
        {{true, 0x1B, 27, 0x0002}, 2, 0, 16},  {{true, 0x26, 0, 0x0012}, 2, 0, 16},
        {{true, 0x4E, 'n', 0x0002}, 2, 0, 16}, {{true, 0x12, 0, 0x0002}, 0, 0, 0},
        // AltGr (right Alt with left Ctrl) types letters on many keyboards;
        // Shift or Caps Lock alone change nothing.
        {{true, 0x51, '@', 0x0001 | 0x0008}, 1, '@', 0}, {{true, 0x35, '5', 0x0010 | 0x0080}, 1, '5', 0},
        // The key marked N, whatever the layout types there (a Russian one
        // its Cyrillic letter), is n, with Shift N; with Ctrl it is no N.
        {{true, 0x4E, 0x0442}, 1, 'n', 0},    {{true, 0x4E, 0x0422, 0x0010}, 1, 'N', 0},
        {{true, 0x4E, 'n'}, 1, 'n', 0},       {{true, 0x4E, 14, 0x0008}, 1, 14, 0},
    };
    for (const auto& c : cases) {
        unsigned char out[2] = {0xAA, 0xAA};
        const int n = win_key_bytes(c.in, out);
        EXPECT_EQ(n, c.n) << "vk " << c.in.virtual_key << " char " << c.in.unicode_char;
        if (n >= 1) {
            EXPECT_EQ(out[0], c.b0) << "vk " << c.in.virtual_key;
        }
        if (n == 2) {
            EXPECT_EQ(out[1], c.b1) << "vk " << c.in.virtual_key;
        }
    }
}

}  // namespace
