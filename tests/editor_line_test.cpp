// The numeric line editor on its own: key rules, result, and what it leaves
// on the screen.
#include <cstring>

#include "editor_support.h"
#include "line_editor.h"

namespace editor_test {
namespace {

class LineEditorTest : public EditorTest {
protected:
    // Runs edit with the prompt at 0-based row 4, column 50 (console column 51,
    // row 5), the place the record editor uses for its third field.
    static typed_number type(const std::string& keys) {
        console_script(keys);
        return edit(4, 50);
    }
};

struct key_case {
    const char* name;
    std::string keys;
    int ret;
    const char* result;
};

TEST_F(LineEditorTest, KeyRules) {
    const key_case cases[] = {
        {"first Enter is ignored, second ends with nothing", ENTER + ENTER, 1, ""},
        {"first Esc is ignored, second cancels", ESC + ESC, -1, ""},
        {"digits then Enter", "900" + ENTER, 1, "900"},
        {"Backspace removes the last digit", "12" + BKSP + "3" + ENTER, 1, "13"},
        {"Backspace with nothing typed", BKSP + BKSP + "4" + ENTER, 1, "4"},
        {"letters, sign, point and blank are ignored", "a-1.5 x" + ENTER, 1, "15"},
        {"digits beyond the cap are dropped", std::string(20, '7') + "8" + ENTER, 1,
         "77777777777777777"},
        {"a removed digit frees a place under the cap", std::string(17, '1') + BKSP + "29" + ENTER,
         1, "11111111111111112"},
        {"an extended key's scan code is judged as a typed byte",
         std::string("\0" "5", 2) + UP + "6" + ENTER, 1, "56"},
        {"Esc keeps what was typed", "42" + ESC, -1, "42"},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const typed_number got = type(c.keys);
        EXPECT_EQ(got.status, c.ret);
        EXPECT_EQ(got.text(), c.result);
        EXPECT_EQ(console_script_left(), 0u) << "every key must be consumed";
        EXPECT_FALSE(console().cursor_shown) << "the cursor must go with the prompt";
    }
}

TEST_F(LineEditorTest, PromptAndDigitsStandOnTheRowAndVanishOnReturn) {
    type(std::string(20, '9') + ENTER);
    // Prompt at column 51, digits from 52: 17 of them, up to column 68.
    EXPECT_EQ(row(5), std::string(50, ' ') + "?" + std::string(17, '9'));
    for (int c = 51; c <= 68; ++c) {
        EXPECT_EQ(at(c, 5).fg, black) << c;
        EXPECT_EQ(at(c, 5).bg, black) << c;
    }
    EXPECT_EQ(visible(5), "");
    // Nothing spills to other rows, and the colours are white on black again.
    for (int r = 1; r <= screen_rows; ++r) {
        if (r != 5) {
            EXPECT_EQ(row(r), "") << r;
        }
    }
    EXPECT_EQ(console().fg, white);
    EXPECT_EQ(console().bg, black);
    // The cursor rests after the last character drawn.
    EXPECT_EQ(console().cur_y, 4);
    EXPECT_EQ(console().cur_x, 68);
}

TEST_F(LineEditorTest, BackspaceBlanksTheRemovedDigit) {
    EXPECT_EQ(type("12" + BKSP + ENTER).text(), "1");
    // "?1" is redrawn black on black; the removed digit's cell holds the blank
    // that Backspace wrote in the typing colours.
    EXPECT_EQ(row(5), std::string(50, ' ') + "?1");
    EXPECT_EQ(at(53, 5).ch, ' ');
    EXPECT_EQ(at(53, 5).fg, white);
}

TEST_F(LineEditorTest, GoIsZeroBasedRowFirst) {
    go(2, 50);
    putch('#');
    EXPECT_EQ(at(51, 3).ch, '#');
}

}  // namespace
}  // namespace editor_test
