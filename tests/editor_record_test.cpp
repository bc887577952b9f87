// The unit record editor: its two columns, the pick lists, the line editor
// fields, "n/a", and the selections that outlast a call.
#include <cstring>
#include <vector>

#include "editor_support.h"

namespace editor_test {
namespace {

struct escape_case_keys {
    const char* name;
    std::string keys;
};

// Field rows of the structures category (the record editor shows field k on
// row k + 2).
const char* const structure_fields[11] = {"Armor",    "Cost",      "Owner",    "Primary",
                                          "Secondary", "Sight",    "Strength", "TechLevel",
                                          "Adjacent",  "Power",    "Storage"};

constexpr int tesla = 10;   // entry of "tesla coil" in the structures list
constexpr int rifle = 2;    // entry of "miniguner" (E1) in the infantry list

class RecordTest : public EditorTest {
protected:
    void SetUp() override {
        EditorTest::SetUp();
        small_files();
    }
};

TEST_F(RecordTest, ShowsTheUnitsFieldsAndValuesSideBySide) {
    start("");
    open(ed().pbuild, tesla, "");
    const console_state& s = shot(0);
    EXPECT_EQ(visible(1, s), "         tesla coil");
    EXPECT_EQ(at(10, 1, s).fg, white);
    EXPECT_EQ(at(10, 1, s).bg, black);
    const char* const expect[11] = {"heavy", "1200", "soviet", "TeslaZap", "TeslaZap", "8",
                                    "400",   "7",    "2",      "150",      "0"};
    for (int k = 1; k <= 11; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(names(k + 2, s), structure_fields[k - 1]);
        EXPECT_EQ(values(k + 2, s), expect[k - 1]);  // Cost from rules.ini, the rest defaults
    }
    for (int r = 14; r <= screen_rows; ++r) EXPECT_EQ(visible(r, s), "") << r;
    EXPECT_EQ(bar_rows(10, s), "3 ");
    EXPECT_EQ(bar_rows(30, s), "3 ");
    // Escape: a cleared screen with the category list drawn again.
    EXPECT_EQ(visible(1), "");
    EXPECT_EQ(visible(3), "         iron curtain");
    EXPECT_EQ(visible(12), "         tesla coil");
}

struct pick_case {
    const char* field;
    int row_downs;         // Down presses from the first field
    std::string in_list;   // keys inside the list, ending with Enter
    int bar_row;           // screen row of the bar as the list opens
    const char* on_bar;    // the entry on it: the field's value
    const char* stored;
};

TEST_F(RecordTest, EachPickListOpensOnTheValueAndStoresItsEntrysText) {
    // TSLA's values: heavy, soviet, TeslaZap (the 24th weapon, scrolled
    // into the window's last row as a move there would).
    const pick_case cases[] = {
        {"Armor", 0, DOWN + ENTER, 6, "heavy", "concrete"},
        {"Armor", 0, UP + ENTER, 6, "heavy", "light"},
        {"Owner", 2, UP + ENTER, 6, "soviet", "soviet,allies"},
        {"Owner", 2, DOWN + DOWN + ENTER, 6, "soviet", "soviet,allies"},  // three owners: wraps
        {"Primary", 3, DOWN + ENTER, 22, "TeslaZap", "Nike"},
        {"Primary", 3, times(11, DOWN) + ENTER, 22, "TeslaZap", "Colt45"},  // wraps to the first
        {"Secondary", 4, UP + ENTER, 22, "TeslaZap", "Napalm"},
    };
    for (const pick_case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " to " + c.stored);
        fresh();
        start("");
        open(ed().pbuild, tesla, times(c.row_downs, DOWN) + ENTER + c.in_list);
        const int row = c.row_downs + 3;
        // While open, the list stands at column 50 with the value on the bar.
        const console_state& open_list = shot(c.row_downs + 1);
        EXPECT_EQ(visible(c.bar_row, 50, screen_cols, open_list), c.on_bar);
        EXPECT_EQ(bar_rows(50, open_list), std::to_string(c.bar_row) + " ");

        EXPECT_EQ(value_of("TSLA", c.field), c.stored);
        // Back to browsing: the new text in the value column, the list gone,
        // the bar still on the field.
        const console_state& after = shots().back();
        EXPECT_EQ(values(row, after), c.stored);
        for (int r = 3; r <= 22; ++r) EXPECT_EQ(right_of_values(r, after), "") << r;
        EXPECT_EQ(bar_rows(10, after), std::to_string(row) + " ");
        EXPECT_EQ(bar_rows(30, after), std::to_string(row) + " ");
    }
}

TEST_F(RecordTest, APickListWithoutTheValueOpensWhereItWasLastLeft) {
    spit("rules.ini", "[E1]\r\nArmor=plated\r\n");
    start("");
    open(ed().pbuild, tesla, ENTER + DOWN + ENTER);  // Armor: heavy to concrete
    ASSERT_EQ(value_of("TSLA", "Armor"), "concrete");
    // Another unit, another category: "plated" is no armour of the list,
    // which opens on "concrete", where it was left; Esc keeps the value.
    open(ed().pinfantry, rifle, ENTER + ESC);
    EXPECT_EQ(values(3, shot(0)), "plated");
    EXPECT_EQ(bar_rows(50, shot_after(ENTER)), "7 ");
    EXPECT_EQ(value_of("E1", "Armor"), "plated");
}

// Enter, Enter on a pick list, or the digits a field shows typed again,
// only looks: nothing is stored, nothing becomes unsaved, and Save adds no
// key rules.ini lacks (TSLA's Armor, Owner, Primary and Sight show the
// template's values; its Cost is the file's).
TEST_F(RecordTest, AcceptingTheValueAFieldShowsIsNoEdit) {
    const escape_case_keys cases[] = {
        {"Armor, Enter, Enter", ENTER + ENTER},
        {"Owner, Enter, Enter", DOWN + DOWN + ENTER + ENTER},
        {"Primary, Enter, Enter", times(3, DOWN) + ENTER + ENTER},
        {"Cost typed as it is", DOWN + ENTER + "1200" + ENTER},
        {"Sight typed as it is", times(5, DOWN) + ENTER + "8" + ENTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        spit("rules.ini", small_rules);
        start("");
        const std::string before = store_text(ed().data);
        open(ed().pbuild, tesla, c.keys);
        EXPECT_EQ(store_text(ed().data), before);
        EXPECT_FALSE(ed().data.unsaved());
        EXPECT_FALSE(console_unsaved());
        ASSERT_TRUE(ed().data.write_file(app));
        EXPECT_EQ(slurp("rules.ini"), small_rules);
    }
}

struct escape_case {
    const char* name;
    std::string keys;
};

TEST_F(RecordTest, EscapeInAPickListOrTheLineEditorChangesNothing) {
    const escape_case cases[] = {
        {"armour list", ENTER + DOWN + DOWN + ESC},
        {"weapon list", times(3, DOWN) + ENTER + UP + ESC},
        {"line editor", DOWN + ENTER + "77" + ESC},
        {"line editor, digits removed again", DOWN + ENTER + "7" + BKSP + ESC},
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        start("");
        const std::string before = store_text(ed().data);
        open(ed().pbuild, tesla, c.keys);
        EXPECT_EQ(store_text(ed().data), before);
        const console_state& after = shots().back();
        EXPECT_EQ(values(3, after), "heavy");
        EXPECT_EQ(values(4, after), "1200");
        EXPECT_EQ(values(6, after), "TeslaZap");
        for (int r = 3; r <= 22; ++r) EXPECT_EQ(right_of_values(r, after), "") << r;
    }
}

struct typed_case {
    const char* name;
    std::string typed;
    const char* stored;
};

TEST_F(RecordTest, TypedFieldsStoreTheDigits) {
    const typed_case cases[] = {
        {"three digits", "900" + ENTER, "900"},
        {"shorter than the old value leaves no trace", "5" + ENTER, "5"},
        // Nothing typed keeps the value, as Esc does: an empty number
        // would go into the game's rules.
        {"Enter alone keeps the value", ENTER + ENTER, "1200"},
        {"every digit erased keeps the value", "7" + BKSP + ENTER, "1200"},
        {"no more digits than a value holds", std::string(20, '4') + ENTER, "44444444444444444"},
    };
    for (const typed_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        start("");
        open(ed().pbuild, tesla, DOWN + ENTER + c.typed);  // Cost, on row 4
        EXPECT_EQ(value_of("TSLA", "Cost"), c.stored);
        EXPECT_EQ(values(4, shots().back()), c.stored);
        EXPECT_EQ(right_of_values(4, shots().back()), "") << "prompt and digits vanish";
    }
}

TEST_F(RecordTest, LineEditorTypesBesideTheOldValue) {
    start("");
    const std::string typed = DOWN + ENTER + "900";
    open(ed().pbuild, tesla, typed + ENTER);
    // Before the closing Enter: "?" at column 51, the digits from 52, on the
    // field's row, with the old value still in the value column.
    const console_state& typing = shot_after(typed);
    EXPECT_EQ(visible(4, typing), "         Cost                1200                 ?900");
}

TEST_F(RecordTest, MarineSightAndStrengthUseTheLineEditor) {
    start("");
    const int weapon_choice = ed().wepon.selected();
    const std::string typing_sight = times(3, DOWN) + ENTER + "1";
    open(ed().psea, 1, typing_sight + "2" + ENTER + DOWN + ENTER + "345" + ENTER);
    EXPECT_EQ(value_of("SS", "Sight"), "12");
    EXPECT_EQ(value_of("SS", "Strength"), "345");
    // The prompt came up on the Sight row (6), and no weapon list was ever drawn.
    EXPECT_EQ(at(51, 6, shot_after(typing_sight)).ch, '?');
    for (std::size_t n = 0; n < shots().size(); ++n)
        for (int r = 3; r <= 22; ++r)
            EXPECT_EQ(row(r, shot(n)).find("Colt45"), std::string::npos) << n << " " << r;
    EXPECT_EQ(ed().wepon.selected(), weapon_choice);
    EXPECT_EQ(values(6), "");  // screen cleared on leaving
}

TEST_F(RecordTest, MissingKeyKeepsNaAndTheStoreUnchanged) {
    start("");
    const std::string before = store_text(ed().data);
    // The destroyer's topic lacks Speed (field 7, row 9).
    const std::string typed = times(6, DOWN) + ENTER + "9";
    open(ed().psea, 2, typed + ENTER);
    EXPECT_EQ(values(8, shot(0)), "7");
    EXPECT_EQ(values(9, shot(0)), "n/a");
    EXPECT_EQ(visible(9, 51, screen_cols, shot_after(typed)), "?9") << "the field still opens";
    EXPECT_EQ(values(9, shots().back()), "n/a");
    EXPECT_EQ(store_text(ed().data), before);
}

TEST_F(RecordTest, UnitWithoutTopicShowsNaEverywhereAndStoresNothing) {
    start("");
    ASSERT_EQ(ed().data.seek_topic("IRON"), -1);  // iron curtain's topic
    const std::string before = store_text(ed().data);
    open(ed().pbuild, 1, ENTER + DOWN + ENTER + DOWN + ENTER + "5" + ENTER);
    for (int k = 1; k <= 11; ++k) EXPECT_EQ(values(k + 2, shot(0)), "n/a") << k;
    EXPECT_EQ(visible(3, 50, screen_cols, shot_after(ENTER)), "none") << "the armour list still opens";
    const console_state& after = shots().back();
    EXPECT_EQ(values(3, after), "n/a");
    EXPECT_EQ(values(4, after), "n/a");
    EXPECT_EQ(store_text(ed().data), before);
}

TEST_F(RecordTest, UpAndDownWrapInBothColumns) {
    start("");
    open(ed().pbuild, tesla, UP + DOWN);
    EXPECT_EQ(bar_rows(10, shot_after(UP)), "13 ");
    EXPECT_EQ(bar_rows(30, shot_after(UP)), "13 ");
    EXPECT_EQ(bar_rows(10, shot_after(UP + DOWN)), "3 ");
    EXPECT_EQ(bar_rows(30, shot_after(UP + DOWN)), "3 ");
}

TEST_F(RecordTest, OtherKeysDoNothingWhileBrowsing) {
    start("");
    const std::string before = store_text(ed().data);
    const std::string ignored = "a5 " + PGUP + LEFT;
    open(ed().pbuild, tesla, ignored + DOWN + ENTER + "77" + ENTER);
    // The five keys left the screen exactly as it was...
    EXPECT_EQ(std::memcmp(&shot(0).grid, &shot_after(ignored).grid, sizeof shot(0).grid), 0);
    // ...and Down then moved one row only: the typed value went to the
    // tesla coil's Cost and nowhere else.
    std::string expect = before;
    expect.replace(expect.find("[TSLA] Armor=heavy Cost=1200 "), 29, "[TSLA] Armor=heavy Cost=77 ");
    EXPECT_EQ(store_text(ed().data), expect);
}

TEST_F(RecordTest, SelectedRowOutlastsCallsAndComesWithinFewerFields) {
    start("");
    open(ed().pbuild, tesla, UP);  // to Storage, field 11
    EXPECT_EQ(ed().data_menu.selected(), 11);

    // Infantry has 9 fields: the row comes to the last, Speed, in both columns.
    open(ed().pinfantry, rifle, "");
    EXPECT_EQ(bar_rows(10, shot(0)), "11 ");
    EXPECT_EQ(bar_rows(30, shot(0)), "11 ");
    EXPECT_EQ(names(11, shot(0)), "Speed");
    EXPECT_EQ(values(11, shot(0)), "4");

    // Marine vehicles have 7; Enter there opens Speed's line editor.
    open(ed().psea, 1, ENTER + "8" + ENTER);
    EXPECT_EQ(bar_rows(30, shot(0)), "9 ");
    EXPECT_EQ(value_of("SS", "Speed"), "8");

    // Back to a unit with more fields: the kept row 7 stays.
    open(ed().pbuild, tesla, "");
    EXPECT_EQ(bar_rows(10, shot(0)), "9 ");
    EXPECT_EQ(bar_rows(30, shot(0)), "9 ");
    EXPECT_EQ(names(9, shot(0)), "Strength");
    EXPECT_EQ(ed().data_menu.num, 11);
    EXPECT_EQ(ed().data2_menu.num, 11);
}

TEST_F(RecordTest, LeavingReturnsToTheCategoryOnTheSameUnit) {
    start("");
    const std::string before = store_text(ed().data);
    const std::string left = times(9, DOWN) + ENTER + ESC;
    record(left);
    ed().build_menu();
    // The category list, once the unit's editor took the Escape.
    EXPECT_EQ(visible(1, shot_after(left)), "");
    EXPECT_EQ(bar_rows(10, shot_after(left)), "12 ");
    EXPECT_EQ(visible(12, shot_after(left)), "         tesla coil");
    EXPECT_EQ(store_text(ed().data), before);
}

}  // namespace
}  // namespace editor_test
