// The terminfo end's painter against fake terminals: a small emulator that
// acts on the bytes the painter sends, as a terminal of the given
// capabilities would, and a check that what it then shows is the console
// grid.  From a full terminal (every capability, 256 colours) down to one
// that can only clear and place the cursor; the scrolled lists, the cursor
// moves and the last column, where an incremental painter goes wrong.
#include "terminal_paint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "console.h"
#include "menu.h"
#include "terminal_policy.h"

namespace {

std::string csi(int a, char final_byte) { return "\033[" + std::to_string(a) + final_byte; }
std::string csi(int a, int b, char final_byte) {
    return "\033[" + std::to_string(a) + ";" + std::to_string(b) + final_byte;
}

// The sequences of an ANSI terminal (xterm's, in these tests' terms), each
// in a buffer of its own.
const char* kept_in(std::string& buf, std::string s) {
    buf = std::move(s);
    return buf.c_str();
}
const char* ansi_cup(int r, int c) {
    static std::string b;
    return kept_in(b, csi(r + 1, c + 1, 'H'));
}
const char* ansi_hpa(int c) {
    static std::string b;
    return kept_in(b, csi(c + 1, 'G'));
}
const char* ansi_cuf(int n) {
    static std::string b;
    return kept_in(b, csi(n, 'C'));
}
const char* ansi_csr(int t, int b) {
    static std::string buf;
    return kept_in(buf, csi(t + 1, b + 1, 'r'));
}
const char* ansi_setaf(int n) {
    static std::string b;
    return kept_in(b, n < 8 ? csi(30 + n, 'm') : csi(90 + n - 8, 'm'));
}
const char* ansi_setab(int n) {
    static std::string b;
    return kept_in(b, csi(40 + n, 'm'));
}

term_caps full_caps() {
    return {.rows = screen_rows, .cols = screen_cols, .colors = 256,
            .bce = true, .am = true, .xenl = true,
            .cr = "\r", .cud1 = "\n", .ind = "\n", .ri = "\033M", .el = "\033[K",
            .clear = "\033[H\033[2J", .sgr0 = "\033[m", .op = "\033[39;49m",
            .bold = "\033[1m", .rev = "\033[7m", .civis = "\033[?25l", .cnorm = "\033[?25h",
            .cup = ansi_cup, .hpa = ansi_hpa, .cuf = ansi_cuf, .csr = ansi_csr,
            .setaf = ansi_setaf, .setab = ansi_setab};
}

// Only what the end insists on: clear the screen and place the cursor; no
// colours, so the bar is reverse video; wraps at once at the last column.
term_caps minimal_caps() {
    return {.rows = screen_rows, .cols = screen_cols, .am = true,
            .clear = "\033[H\033[2J", .sgr0 = "\033[m", .rev = "\033[7m", .cup = ansi_cup};
}

// A terminal that acts on the bytes as one with `caps` would.
class fake_terminal {
public:
    struct shown_cell {
        char32_t ch = U' ';
        int fg = -1;  // ANSI colour, -1 the terminal's own
        int bg = -1;
        bool bold = false;
        bool rev = false;
    };

    explicit fake_terminal(const term_caps& caps) : caps_(caps) { bottom_ = caps.rows - 1; }

    void feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char b = bytes[i];
            if (b == '\033') {
                i = escape(bytes, i + 1);
            } else if (b == '\r') {
                col_ = 0;
                pending_wrap_ = false;
            } else if (b == '\n') {
                index();
            } else if (static_cast<unsigned char>(b) >= 0x80) {
                // A letter in UTF-8, the only character set beyond ASCII
                // these terminals take.
                const auto lead = static_cast<unsigned char>(b);
                const int n = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
                ASSERT_LE(i + n, bytes.size()) << "a letter cut off";
                char32_t c = lead & (0x7f >> n);
                for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3f);
                i += n - 1;
                print(c);
            } else {
                ASSERT_GE(b, ' ') << "control byte " << int(b) << " sent as text";
                print(static_cast<char32_t>(b));
            }
        }
    }

    // Whether the terminal shows the console grid, every cell as it looks
    // (the first 24 rows on a terminal of 24); on a terminal that wraps at
    // once its bottom-right cell is left out.
    ::testing::AssertionResult shows_the_grid() const {
        const int rows = std::min(caps_.rows, screen_rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < screen_cols; ++c) {
                const bool wraps_at_once = caps_.am && !caps_.xenl;
                if (r == rows - 1 && c == screen_cols - 1 && wraps_at_once) continue;
                const cell& want = console().grid[r][c];
                const shown_cell& got = cells_[r][c];
                char bytes[term_caps::letter_bytes];
                const bool shows = want.ch < 0x80 || (caps_.letter && caps_.letter(want.ch, bytes) > 0);
                const char32_t ch = looks_blank(want) ? U' ' : shows ? want.ch : U'?';
                bool same = got.ch == ch;
                if (caps_.colors == 0) {
                    same = same && got.rev == (want.bg != black);
                } else {
                    same = same && pc_of(got.bg) == want.bg;
                    if (ch != ' ') same = same && pc_of(got.fg) + (got.bold ? 8 : 0) == want.fg;
                }
                if (!same)
                    return ::testing::AssertionFailure()
                           << "row " << r << " col " << c << ": shows U+" << std::hex << int(got.ch)
                           << std::dec << " fg "
                           << got.fg << (got.bold ? " bold" : "") << " bg " << got.bg
                           << (got.rev ? " reverse" : "") << ", wanted U+" << std::hex << int(ch) << std::dec
                           << " fg "
                           << int(want.fg) << " bg " << int(want.bg);
            }
        }
        return ::testing::AssertionSuccess();
    }

    bool cursor_visible() const { return cursor_on_; }
    int row() const { return row_; }
    int col() const { return col_; }
    bool region_is_whole_screen() const { return top_ == 0 && bottom_ == caps_.rows - 1; }
    int scrolls() const { return scrolls_; }

private:
    // ANSI colour (30-based number less 30, or 90-based less 90 plus 8) to
    // the PC palette; -1, the terminal's own, matches nothing drawn.
    static int pc_of(int ansi) {
        constexpr int pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        if (ansi < 0) return -100;
        return ansi >= 8 ? 8 + pc[ansi - 8] : pc[ansi];
    }

    shown_cell blank() const {
        shown_cell b;
        if (caps_.bce) b.bg = bg_;
        return b;
    }

    void scroll_up() {
        for (int r = top_; r < bottom_; ++r)
            for (int c = 0; c < screen_cols; ++c) cells_[r][c] = cells_[r + 1][c];
        for (int c = 0; c < screen_cols; ++c) cells_[bottom_][c] = blank();
        ++scrolls_;
    }

    void scroll_down() {
        for (int r = bottom_; r > top_; --r)
            for (int c = 0; c < screen_cols; ++c) cells_[r][c] = cells_[r - 1][c];
        for (int c = 0; c < screen_cols; ++c) cells_[top_][c] = blank();
        ++scrolls_;
    }

    void index() {
        pending_wrap_ = false;
        if (row_ == bottom_)
            scroll_up();
        else if (row_ < caps_.rows - 1)
            ++row_;
    }

    void print(char32_t ch) {
        if (pending_wrap_) {
            col_ = 0;
            index();
        }
        shown_cell& c = cells_[row_][col_];
        c = {ch, fg_, bg_, bold_, rev_};
        if (col_ < caps_.cols - 1) {
            ++col_;
        } else if (caps_.am && caps_.xenl) {
            pending_wrap_ = true;
        } else if (caps_.am) {
            col_ = 0;
            index();
        }
    }

    void sgr(const int* p, int n) {
        if (n == 0) p = &zero_, n = 1;
        for (int k = 0; k < n; ++k) {
            const int v = p[k];
            if (v == 0) fg_ = bg_ = -1, bold_ = rev_ = false;
            else if (v == 1) bold_ = true;
            else if (v == 7) rev_ = true;
            else if (v >= 30 && v <= 37) fg_ = v - 30;
            else if (v == 39) fg_ = -1;
            else if (v >= 40 && v <= 47) bg_ = v - 40;
            else if (v == 49) bg_ = -1;
            else if (v >= 90 && v <= 97) fg_ = v - 90 + 8;
            else ADD_FAILURE() << "SGR " << v;
        }
    }

    // One escape sequence from bytes[i] (just past ESC); returns the index
    // of its last byte.
    std::size_t escape(const std::string& bytes, std::size_t i) {
        if (i < bytes.size() && bytes[i] == 'M') {
            pending_wrap_ = false;
            if (row_ == top_)
                scroll_down();
            else if (row_ > 0)
                --row_;
            return i;
        }
        EXPECT_TRUE(i < bytes.size() && bytes[i] == '[') << "unknown escape";
        ++i;
        const bool priv = i < bytes.size() && bytes[i] == '?';
        if (priv) ++i;
        int p[8] = {}, n = 0;
        bool digits = false;
        for (; i < bytes.size(); ++i) {
            const char b = bytes[i];
            if (b >= '0' && b <= '9') {
                p[n] = p[n] * 10 + (b - '0');
                digits = true;
            } else if (b == ';') {
                ++n;
            } else {
                break;
            }
        }
        if (digits || n > 0) ++n;
        const char final_byte = i < bytes.size() ? bytes[i] : '\0';
        auto arg = [&](int k, int dflt) { return k < n && p[k] > 0 ? p[k] : dflt; };
        pending_wrap_ = false;
        if (priv) {
            EXPECT_EQ(p[0], 25);
            cursor_on_ = final_byte == 'h';
            return i;
        }
        switch (final_byte) {
            case 'H':
                row_ = std::min(arg(0, 1), caps_.rows) - 1;
                col_ = std::min(arg(1, 1), caps_.cols) - 1;
                break;
            case 'G': col_ = std::min(arg(0, 1), caps_.cols) - 1; break;
            case 'C': col_ = std::min(col_ + arg(0, 1), caps_.cols - 1); break;
            case 'r':
                top_ = arg(0, 1) - 1;
                bottom_ = arg(1, caps_.rows) - 1;
                row_ = col_ = 0;  // as a VT100 does
                break;
            case 'K':
                for (int c = col_; c < screen_cols; ++c) cells_[row_][c] = blank();
                break;
            case 'J':
                for (auto& r : cells_)
                    for (auto& c : r) c = blank();
                break;
            case 'm': sgr(p, n); break;
            default: ADD_FAILURE() << "unknown sequence ending in " << final_byte;
        }
        return i;
    }

    const term_caps& caps_;
    shown_cell cells_[screen_rows][screen_cols];
    int row_ = 0, col_ = 0;
    bool pending_wrap_ = false;
    int top_ = 0, bottom_ = 0;
    int fg_ = -1, bg_ = -1;
    bool bold_ = false, rev_ = false;
    bool cursor_on_ = true;
    int scrolls_ = 0;
    static constexpr int zero_ = 0;
};

// One painter on one fake terminal, as the terminfo end holds them.
struct rig {
    explicit rig(const term_caps& c) : caps(c), painter(caps, out), screen(caps) {
        painter.forget();
    }
    // One paint, as the end does before reading a key; returns its bytes.
    std::string paint() {
        out.bytes.clear();
        painter.paint(console_take_dirty_rows());
        screen.feed(out.bytes);
        return out.bytes;
    }
    term_caps caps;
    term_sink out;
    term_painter painter;
    fake_terminal screen;
};

const char* const structures[] = {
    "iron curtain", "command center", "tech center", "paradox device", "weapons factory",
    "ship yard", "sub pen", "pill box", "camouflaged pill box", "tesla coil", "gun turret",
    "anti aircraft gun", "flame tower", "construction yard", "refinery", "storage silo",
    "helipad", "radar dome", "gap generator", "sam sites", "missile silo", "air field",
    "power plant", "advanced power plant", "soviet tech center", "hospital",
    "biological research laboratory", "barracks", "allied barracks", "dog kennel",
    "service depot", "sand bag barrier", "concrete wall", "barbed wire"};
constexpr int n_structures = sizeof structures / sizeof structures[0];

// The editor's screens in small: a title, a list of 34 in a window of 18
// rows under it and a line below, as the structures screen has them.
menu structures_screen() {
    clrscr();
    textcolor(white);
    gotoxy(10, 1);
    ccout << "Dravenhol Editor";
    gotoxy(10, 23);
    ccout << "a line below the list";
    menu m(n_structures, 10, 3, 18);
    for (int k = 0; k < n_structures; ++k) m.assign(k + 1, structures[k]);
    m.display();
    return m;
}

class PosixPainter : public ::testing::Test {
protected:
    void SetUp() override { console_reset(); }
};

struct terminal_kind {
    const char* name;
    term_caps caps;
};

std::vector<terminal_kind> terminal_kinds() {
    std::vector<terminal_kind> kinds;
    kinds.push_back({"full", full_caps()});
    term_caps c = full_caps();
    c.bce = false;
    kinds.push_back({"erasing in the terminal's own colours", c});
    c = full_caps();
    c.colors = 8;
    kinds.push_back({"8 colours, bright text bold", c});
    c = full_caps();
    c.xenl = false;
    kinds.push_back({"wrapping at once at the last column", c});
    c = full_caps();
    c.hpa = nullptr;
    c.cuf = nullptr;
    kinds.push_back({"no moves along the row", c});
    c = full_caps();
    c.csr = nullptr;
    kinds.push_back({"no scrolling region", c});
    kinds.push_back({"minimal", minimal_caps()});
    // A terminal of 24 rows shows the grid's first 24, and nothing may land
    // on its last row from the grid's 25th (a move there would be clamped).
    c = full_caps();
    c.rows = 24;
    kinds.push_back({"24 rows", c});
    c.xenl = false;
    kinds.push_back({"24 rows, wrapping at once at the last column", c});
    c = minimal_caps();
    c.rows = 24;
    kinds.push_back({"24 rows, minimal", c});
    return kinds;
}

// Walks every kind of change the editor makes: bar moves, a list window
// scrolling both ways, a number typed with the cursor shown, a screen
// cleared, text in every colour, the bottom-right cell; after each paint
// the terminal shows the grid and the cursor stands as the policy says.
TEST_F(PosixPainter, EveryKindOfTerminalShowsTheGridAfterEveryPaint) {
    for (const terminal_kind& kind : terminal_kinds()) {
        SCOPED_TRACE(kind.name);
        console_reset();
        rig t(kind.caps);
        auto check = [&](const char* what) {
            t.paint();
            ASSERT_TRUE(t.screen.shows_the_grid()) << what;
            ASSERT_TRUE(t.screen.region_is_whole_screen()) << what;
            const text_cursor tc = text_cursor_of(console());
            if (kind.caps.cnorm != nullptr) {
                ASSERT_EQ(t.screen.cursor_visible(), tc.shown) << what;
            }
            if (tc.shown) {
                ASSERT_EQ(t.screen.row(), tc.row) << what;
                ASSERT_EQ(t.screen.col(), tc.col) << what;
            }
        };
        menu m = structures_screen();
        check("first paint");
        for (int i = 0; i < n_structures + 3; ++i) {
            m.select(down);
            check("down the list");
        }
        for (int i = 0; i < n_structures + 3; ++i) {
            m.select(up);
            check("up the list");
        }
        for (int i = 0; i < 20; ++i) m.select(down);
        check("many moves at once");
        textbackground(black);
        set_cursor(5, 60);
        putch('?');
        check("prompt");
        for (const char d : {'1', '7', '5'}) {
            putch(d);
            check("a digit typed");
        }
        hide_cursor();
        check("cursor hidden");
        gotoxy(75, 25);
        textbackground(blue);
        ccout << "right";  // to the bottom-right cell
        check("bottom row");
        std::srand(11);
        for (int step = 0; step < 150; ++step) {
            for (int k = 1 + std::rand() % 5; k > 0; --k) {
                textcolor(std::rand() % 16);
                textbackground(std::rand() % 8);
                gotoxy(1 + std::rand() % screen_cols, 1 + std::rand() % (screen_rows - 1));
                for (int len = std::rand() % 14; len > 0; --len) putch("ab  x-"[std::rand() % 6]);
            }
            if (step % 40 == 39) clrscr();
            check("random writes");
        }
        t.painter.forget();
        check("painted afresh");
    }
}

// A list window that scrolls by one entry moves its rows with the scrolling
// region: the title above and the line below stay where they are, the
// region is the whole screen again afterwards, and the move costs far less
// than drawing the window's rows again.
TEST_F(PosixPainter, AScrolledWindowMovesWithTheRegionAndNothingOutsideIt) {
    rig t(full_caps());
    menu m = structures_screen();
    t.paint();
    for (int i = 1; i < 18; ++i) m.select(down);
    t.paint();
    // The bar at the window's foot: down scrolls; then up moves the bar to
    // the window's top, which scrolls nothing, and up again scrolls back.
    struct {
        direction d;
        int times;
        bool scrolls;
    } steps[] = {{down, 2, true}, {up, 17, false}, {up, 2, true}};
    for (const auto& st : steps) {
        for (int i = 0; i < st.times; ++i) {
            SCOPED_TRACE(st.d == down ? "down" : "up");
            const int scrolls = t.screen.scrolls();
            m.select(st.d);
            const std::string bytes = t.paint();
            EXPECT_EQ(t.screen.scrolls(), scrolls + (st.scrolls ? 1 : 0));
            if (st.scrolls) {
                EXPECT_LT(bytes.size(), 120u) << testing::PrintToString(bytes);
            }
            EXPECT_TRUE(t.screen.shows_the_grid());
            EXPECT_TRUE(t.screen.region_is_whole_screen());
        }
    }
}

// The cheapest move between two changed cells, each case of move_to.
TEST_F(PosixPainter, CursorMovesTakeTheCheapestWayTheTerminalOffers) {
    term_caps no_row_moves = full_caps();
    no_row_moves.cuf = nullptr;
    struct {
        const char* what;
        term_caps caps;
        int r1, c1, r2, c2;  // 0-based: 'a' at the first, 'b' at the second
        std::string between;
    } cases[] = {
        {"a short hop is written over", full_caps(), 4, 10, 4, 13, "  "},
        {"rightwards: columns right", full_caps(), 4, 10, 4, 40, "\033[29C"},
        {"without that: to the column", no_row_moves, 4, 10, 4, 40, "\033[41G"},
        {"the next row's start: cr and down", full_caps(), 4, 60, 5, 0, "\r\n"},
        {"into the next row: cr, down, right", full_caps(), 4, 60, 5, 9, "\r\n\033[9C"},
        {"further down: the address", full_caps(), 4, 60, 7, 9, "\033[8;10H"},
        {"after the last column the place is unknown", full_caps(), 4, 79, 5, 0, "\033[6;1H"},
        {"the minimal terminal: the address", minimal_caps(), 4, 10, 4, 40, "\033[5;41H"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        console_reset();
        rig t(c.caps);
        t.paint();
        gotoxy(c.c1 + 1, c.r1 + 1);
        putch('a');
        gotoxy(c.c2 + 1, c.r2 + 1);
        putch('b');
        const std::string bytes = t.paint();
        EXPECT_NE(bytes.find("a" + c.between + "b"), std::string::npos)
            << testing::PrintToString(bytes);
        EXPECT_TRUE(t.screen.shows_the_grid());
    }
}

// A blank row end is erased in one go where erasing takes the background;
// elsewhere it is written out.
TEST_F(PosixPainter, BlankRowEndsAreErasedOnlyWhereErasingTakesTheBackground) {
    for (const bool bce : {true, false}) {
        SCOPED_TRACE(bce ? "bce" : "no bce");
        console_reset();
        term_caps caps = full_caps();
        caps.bce = bce;
        rig t(caps);
        gotoxy(1, 5);
        ccout << std::string(70, 'x');
        t.paint();
        gotoxy(1, 5);
        ccout << "y" << std::string(69, ' ');
        const std::string bytes = t.paint();
        EXPECT_EQ(bytes.find("\033[K") != std::string::npos, bce) << testing::PrintToString(bytes);
        EXPECT_TRUE(t.screen.shows_the_grid());
    }
}

// A UTF-8 terminal that shows every letter in one cell but the wide CJK
// ideographs.
int utf8_letter(char32_t c, char out[term_caps::letter_bytes]) {
    if (c >= 0x4e00 && c <= 0x9fff) return 0;
    if (c < 0x800) {
        out[0] = static_cast<char>(0xc0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3f));
        return 2;
    }
    out[0] = static_cast<char>(0xe0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (c & 0x3f));
    return 3;
}

// Letters beyond ASCII go out in the terminal's own bytes, one cell each,
// where it can show them, and as '?' elsewhere; the hop written over and
// the cursor's column count cells, not bytes.
TEST_F(PosixPainter, LettersShowAsTheTerminalCanShowThem) {
    term_caps utf8 = full_caps();
    utf8.letter = utf8_letter;
    for (const auto& [name, caps] : {std::pair{"UTF-8", utf8}, std::pair{"ASCII only", full_caps()}}) {
        SCOPED_TRACE(name);
        console_reset();
        term_sink sink;
        term_painter painter(caps, sink);
        fake_terminal t(caps);
        const auto paint = [&] {
            painter.paint(console_take_dirty_rows());
            t.feed(sink.bytes);
            const std::string sent = sink.bytes;
            sink.bytes.clear();
            return sent;
        };
        paint();
        gotoxy(1, 25);
        cputs_letters("rules.ini not found in C:\\Jeux\\Strat\xc3\xa9gie \xd0\x98\xd0\xb3\xd1\x80\xd0\xb0 \xe6\xb8\xb8");
        const std::string sent = paint();
        EXPECT_TRUE(t.shows_the_grid());
        EXPECT_EQ(sent.find("\xc3\xa9") != std::string::npos, caps.letter != nullptr) << sent;
        EXPECT_EQ(sent.find("\xe6\xb8\xb8"), std::string::npos) << "a wide letter is not sent";
        // Changes a few cells apart: the cells between are written over.
        gotoxy(37, 25);
        cputs_letters("E");
        gotoxy(40, 25);
        cputs_letters("\xc3\x89");
        paint();
        EXPECT_TRUE(t.shows_the_grid());
        // The cursor's column after the letters is where the grid says.
        set_cursor(24, 50);
        paint();
        EXPECT_EQ(t.col(), 50);
        EXPECT_TRUE(t.shows_the_grid());
    }
}

TEST_F(PosixPainter, TooSmallNoticeIsCutToTheWidthAndThenAllIsPaintedAgain) {
    rig t(full_caps());
    t.caps.cols = 30;
    t.caps.rows = 20;
    t.out.bytes.clear();
    const std::string notice = "dvedit needs an 80x24 terminal (Esc quits)";
    t.painter.show_too_small(notice.c_str());
    EXPECT_NE(t.out.bytes.find("\033[1;1H" + notice.substr(0, 30)), std::string::npos);
    EXPECT_EQ(t.out.bytes.find(notice.substr(0, 31)), std::string::npos);
    EXPECT_NE(t.out.bytes.find("\033[?25l"), std::string::npos) << "cursor hidden";
    t.caps.cols = screen_cols;
    t.caps.rows = screen_rows;
    structures_screen();
    t.paint();
    EXPECT_TRUE(t.screen.shows_the_grid());
}

}  // namespace
