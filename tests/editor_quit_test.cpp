// The two questions that keep work: leaving the editor (at once when
// nothing would be lost, else only after the question on the notice rows)
// and Load Defult; and where the notices stand on a terminal of 24 rows.
#include <filesystem>
#include <string>

#include "editor_support.h"

namespace editor_test {
namespace {

const std::string question_1 = "Unsaved changes: save them before quitting?";
const std::string question_2 = "Enter saves and quits, N quits without saving, any other key goes back";

// From the main menu: tesla coil's Cost typed as 900, back to the main menu.
const std::string edit_cost = ENTER + times(9, DOWN) + ENTER + DOWN + ENTER + "900" + ENTER + ESC + ESC;
// Keys after the last one the editor should read before it quits: left
// unread if it does.
const std::string tail = "x" + DOWN + ENTER;

// How many key reads a script takes: an extended key is one.
std::size_t reads(const std::string& keys) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < keys.size(); ++i, ++n)
        if (keys[i] == '\0') ++i;
    return n;
}

class QuitTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        small_files();
    }
    // Runs the editor on `keys` then `tail`; true when it quit before
    // reading any of the tail.
    bool quits_after(const std::string& keys) {
        record(keys + tail);
        ed().run();
        return console_script_left() == tail.size();
    }
    // The screen while the key after `keys` is awaited.
    static const console_state& after(const std::string& keys) { return shot(reads(keys)); }
    static bool asks(const console_state& st, int bottom = screen_rows) {
        return visible(bottom - 1, st) == question_1 && visible(bottom, st) == question_2;
    }
};

TEST_F(QuitTest, EscAndExitAskFirstWhenThereAreUnsavedEdits) {
    const std::string exit_entry = choose(main_entry::exit);
    const struct {
        const char* name;
        std::string before;  // the keys up to the question
        std::string answer;
        bool quits;
        bool saved;
    } cases[] = {
        {"Esc, then N quits without saving", edit_cost + ESC, "N", true, false},
        {"Esc, then n quits without saving", edit_cost + ESC, "n", true, false},
        {"Esc, then Enter saves and quits", edit_cost + ESC, ENTER, true, true},
        // Esc is "back" everywhere: mashing it never loses the edit.
        {"Esc, then Esc goes back", edit_cost + ESC, ESC, false, false},
        {"Esc, then another key goes back", edit_cost + ESC, "5", false, false},
        // Read whole: its scan code, 13, is not taken for an Enter after it.
        {"Esc, then an extended key goes back", edit_cost + ESC, std::string("\0\r", 2), false, false},
        // An Alt chord as the terminal ends give it.
        {"Esc, then an Alt chord goes back", edit_cost + ESC, std::string("\0\x10", 2), false, false},
        {"Exit, then N quits without saving", edit_cost + exit_entry, "N", true, false},
        {"Exit, then Enter saves and quits", edit_cost + exit_entry, ENTER, true, true},
        {"Load Defult counts as an edit", choose(main_entry::load_default) + ENTER + "k" + ESC, "n", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        spit("rules.ini", small_rules);
        EXPECT_EQ(quits_after(c.before + c.answer), c.quits);
        const console_state& asked = after(c.before);
        EXPECT_TRUE(asks(asked)) << visible(24, asked) << "\n" << visible(25, asked);
        EXPECT_EQ(visible(3, asked).substr(0, 19), "         Structures") << "the main menu stays behind it";
        EXPECT_EQ(slurp("rules.ini").find("Cost=900") != std::string::npos, c.saved);
        if (!c.quits) {
            // Back at the main menu as it was: the question gone, the bar
            // where it stood, and the next key is the main menu's.
            const console_state& back = after(c.before + c.answer);
            EXPECT_EQ(visible(24, back), "");
            EXPECT_EQ(visible(25, back), "");
            EXPECT_EQ(bar_rows(10, back), "3 ");
            EXPECT_TRUE(console_unsaved()) << "the terminal end is told";
        }
    }
}

// Backing out of a unit with Esc four or six times in a row after an edit
// reaches the question and takes it away again: the program runs on at the
// main menu, the edit kept.
TEST_F(QuitTest, EscMashingNeverQuits) {
    const std::string in_unit = ENTER + times(9, DOWN) + ENTER + DOWN + ENTER + "900" + ENTER;
    for (const int n : {4, 6}) {
        SCOPED_TRACE(n);
        fresh();
        spit("rules.ini", small_rules);
        const std::string keys = in_unit + times(n, ESC);
        EXPECT_FALSE(quits_after(keys));
        const console_state& now = after(keys);
        EXPECT_EQ(visible(10, now), "         Exit");
        EXPECT_EQ(visible(25, now), "") << "the question taken away again";
        EXPECT_EQ(value_of("TSLA", "Cost"), "900");
        EXPECT_EQ(slurp("rules.ini"), small_rules);
    }
}

// Once the keys have ended (a spent script; N on a terminal end's too-small
// notice) the program ends without asking, unsaved edits or not.
TEST_F(QuitTest, WhenTheKeysEndNothingIsAsked) {
    record(edit_cost);
    ed().run();
    for (const console_state& st : shots()) EXPECT_FALSE(asks(st));
    EXPECT_EQ(slurp("rules.ini"), small_rules);
}

TEST_F(QuitTest, NothingToLoseQuitsAtOnce) {
    const std::string save = choose(main_entry::save) + "k";
    const struct {
        const char* name;
        std::string keys;
    } cases[] = {
        {"no edit, Esc", ESC},
        {"no edit, Exit", choose(main_entry::exit)},
        {"Esc in the line editor stores nothing", ENTER + times(9, DOWN) + ENTER + DOWN + ENTER + "9" + ESC + ESC + ESC + ESC},
        {"Enter with nothing typed stores nothing", ENTER + times(9, DOWN) + ENTER + DOWN + ENTER + ENTER + ENTER + ESC + ESC + ESC},
        {"an edit, then Save, then Esc", edit_cost + save + ESC},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        EXPECT_TRUE(quits_after(c.keys));
        for (const console_state& st : shots()) EXPECT_FALSE(asks(st));
        EXPECT_FALSE(console_unsaved());
    }
    EXPECT_NE(slurp("rules.ini").find("Cost=900"), std::string::npos);
}

TEST_F(QuitTest, ASaveThatFailsFromTheQuestionSaysWhyAndGoesBack) {
    std::filesystem::create_directory("tiniedit.tmp");
    const std::string before = edit_cost + ESC + ENTER;
    EXPECT_FALSE(quits_after(before));
    const console_state& status = after(before);
    EXPECT_EQ(visible(3, status).rfind("         Not saved: tiniedit.tmp: ", 0), 0u) << visible(3, status);
    EXPECT_EQ(at(10, 3, status).fg, red) << "the status colour, as from the main menu";
    EXPECT_EQ(visible(10, after(before + "k")), "         Exit") << "back at the main menu";
    EXPECT_EQ(slurp("rules.ini"), small_rules);
}

// On 24 rows the notice rows are 23 and 24, for the question and the
// start-up notices alike; the screens above them do not move.
TEST_F(QuitTest, OnTwentyFourRowsTheNoticesTakeRows23And24) {
    console_set_shown_rows(24);
    EXPECT_FALSE(quits_after(edit_cost + ESC + "5"));
    const console_state& asked = after(edit_cost + ESC);
    EXPECT_EQ(asked.rest_y, 22) << "the cursor rests on the question";
    EXPECT_EQ(asked.rest_x, 0);
    EXPECT_TRUE(asks(asked, 24));
    EXPECT_EQ(visible(25, asked), "");
    EXPECT_EQ(visible(3, asked).substr(0, 19), "         Structures");

    fresh();
    console_set_shown_rows(24);
    std::filesystem::remove("def.ini");
    std::filesystem::create_directory("def.ini");  // not a plain file: named
    std::filesystem::remove("rules.ini");
    record("");
    ed().run();
    EXPECT_EQ(visible(24, shot(0)).rfind("Not loaded: def.ini: ", 0), 0u);
    EXPECT_EQ(visible(23, shot(0)).rfind("rules.ini not found in ", 0), 0u);
    EXPECT_EQ(visible(25, shot(0)), "");
}

// Load Defult asks when it would change a value; only Enter loads.  With
// nothing to change it loads at once and nothing becomes unsaved.
TEST_F(QuitTest, LoadDefultAsksWhenItWouldChangeAValue) {
    const std::string load_defult = choose(main_entry::load_default);
    const std::string ask_1 = "Load Defult: replace every unit's values with the defaults?";
    const std::string ask_2 = "Enter replaces them, any other key goes back";
    const struct {
        const char* name;
        const char* rules;
        std::string answer;
        bool asks;
        const char* cost;  // TSLA's Cost after
    } cases[] = {
        {"Enter loads", small_rules, ENTER, true, "1500"},
        {"Esc goes back", small_rules, ESC, true, "1200"},
        {"a letter goes back", small_rules, "y", true, "1200"},
        {"nothing to change: no question", "[TSLA]\r\nCost=1500\r\n", "", false, "1500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        spit("rules.ini", c.rules);
        record(load_defult + c.answer + "k");
        ed().run();
        const console_state& asked = shot_after(load_defult);
        EXPECT_EQ(visible(24, asked), c.asks ? ask_1 : "");
        EXPECT_EQ(visible(25, asked), c.asks ? ask_2 : "");
        if (c.asks) {
            EXPECT_EQ(visible(9, asked), "         Load Defult") << "over the main menu";
        }
        const bool loads = c.answer == ENTER || !c.asks;
        const console_state& then = shot_after(load_defult + c.answer);
        EXPECT_EQ(visible(3, then), loads ? "         Loaded" : "         Structures");
        if (loads) {
            EXPECT_EQ(at(10, 3, then).fg, red);
        }
        EXPECT_EQ(value_of("TSLA", "Cost"), c.cost);
        EXPECT_EQ(ed().data.unsaved(), c.answer == ENTER);
    }
}

}  // namespace
}  // namespace editor_test
