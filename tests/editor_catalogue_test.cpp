// The unit catalogue, init, the category loops, the shipped template and the
// start-up notices about the files.
#include <cctype>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "editor_support.h"
#include "folder.h"
#include "journal.h"

#ifndef DVEDIT_SOURCE_DIR
#define DVEDIT_SOURCE_DIR FIXTURES_DIR "/../.."
#endif

namespace editor_test {
namespace {

// The five categories' records, in the main menu's order, with the number
// of units each lists.
struct category_ref {
    info editor::*record;
    int units;
};
constexpr category_ref categories[5] = {{&editor::pbuild, 34},
                                        {&editor::pinfantry, 11},
                                        {&editor::paircrafts, 7},
                                        {&editor::pvheicals, 14},
                                        {&editor::psea, 5}};

// The shipped template with every topic's Cost made its own: the topic's
// number in the file, from 1.  The Cost a unit's screen shows then names the
// topic the unit is tied to.
struct marked_template {
    std::string text;
    std::map<std::string, int> mark;  // topic name -> its Cost
};

marked_template mark_shipped_template() {
    marked_template m;
    std::istringstream in(slurp(DVEDIT_SOURCE_DIR "/def.ini"));
    int topic = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with('[')) {
            m.mark[line.substr(1, line.find(']') - 1)] = ++topic;
        } else if (line.starts_with("Cost=")) {
            line = "Cost=" + std::to_string(topic);
        }
        m.text += line + '\n';
    }
    return m;
}

class CatalogueTest : public EditorTest {
protected:
    // The screen of unit `entry` of a category, as it first shows.
    console_state unit_screen(info& rec, int entry) {
        open(rec, entry, "");
        return shot(0);
    }
    // The value shown for field `f` (1-based).
    static std::string value_shown(const console_state& screen, int f) {
        return values(first_row + f - 1, screen);
    }
    void expect_template_covers_catalogue();
};

TEST_F(CatalogueTest, UnitsAreTiedToTheirTopicsByExactName) {
    // Topic names are matched exactly: "e1" is not E1.  Armor is every
    // category's first field.
    spit("def.ini", "[SS]\nArmor=light\n[TSLA]\nArmor=heavy\n[e1]\nArmor=none\n");
    start("");
    EXPECT_EQ(value_shown(unit_screen(ed().pbuild, 10), 1), "heavy");  // tesla coil
    EXPECT_EQ(value_shown(unit_screen(ed().pbuild, 1), 1), "n/a");  // iron curtain: the template lacks IRON
    EXPECT_EQ(value_shown(unit_screen(ed().pinfantry, 2), 1), "n/a");  // miniguner, E1
    EXPECT_EQ(value_shown(unit_screen(ed().psea, 1), 1), "light");     // Submarine
}

// Each unit shows its label and the values of its own topic, one no other
// unit has.
TEST_F(CatalogueTest, LabelsAndTopicsAtTheEndsOfEachCategory) {
    const marked_template shipped = mark_shipped_template();
    spit("def.ini", shipped.text);
    start("");
    struct spot {
        info editor::*rec;
        int entry;
        const char* topic;
        const char* label;
    };
    const spot spots[] = {
        {&editor::pbuild, 1, "IRON", "iron curtain"},
        {&editor::pbuild, 2, "FCOM", "Foreword command center"},
        {&editor::pbuild, 4, "PDOX", "paradox device?"},
        {&editor::pbuild, 27, "BIO", "biological research laboratory"},
        {&editor::pbuild, 34, "FENC", "barbed wire"},
        {&editor::pinfantry, 2, "E1", "miniguner"},
        {&editor::pinfantry, 11, "GNRL", "field marshal"},
        {&editor::paircrafts, 1, "BADR", "badger airplane (paratroopers/parabombs)"},
        {&editor::paircrafts, 7, "HIND", "hind attack helicopter"},
        {&editor::pvheicals, 1, "V2RL", "V2 rocket launcher"},
        {&editor::pvheicals, 6, "MRJ", "Mobile Radar Jummer"},
        {&editor::pvheicals, 14, "TRUK", "convoy truck"},
        {&editor::psea, 1, "SS", "Submarine"},
        {&editor::psea, 5, "PT", "gun boat"},
    };
    for (const spot& s : spots) {
        SCOPED_TRACE(s.label);
        const console_state shown = unit_screen(ed().*s.rec, s.entry);
        EXPECT_EQ(visible(title_row, shown), std::string(list_col - 1, ' ') + s.label);
        EXPECT_EQ(value_shown(shown, 2), std::to_string(shipped.mark.at(s.topic)));  // Cost
    }

    std::set<std::string> costs;
    for (const category_ref& c : categories)
        for (int u = 1; u <= c.units; ++u) {
            info& rec = ed().*c.record;
            SCOPED_TRACE(rec.unit_menu->get_menu_text(u));
            const std::string cost = value_shown(unit_screen(rec, u), 2);
            EXPECT_NE(cost, "n/a") << "no topic";
            EXPECT_TRUE(costs.insert(cost).second) << "two units share a topic";
        }
    EXPECT_EQ(costs.size(), 71u);
    EXPECT_EQ(shipped.mark.size(), 71u);
}

// What the shipped def.ini must give every unit of the catalogue, as its
// screen shows: every field of its category with a value, within the
// store's capacity, that fits the field; and no topic beyond the units'
// 71.  Checked on the file and on the built-in copy (that each unit has a
// topic of its own, on the file, above).
void CatalogueTest::expect_template_covers_catalogue() {
    auto in_list = [](const menu& m, const std::string& v) {
        for (int k = 1; k <= m.num; ++k)
            if (v == m.get_menu_text(k)) return true;
        return false;
    };
    for (const category_ref& c : categories) {
        info& rec = ed().*c.record;
        for (int u = 1; u <= c.units; ++u) {
            SCOPED_TRACE(rec.unit_menu->get_menu_text(u));
            const console_state shown = unit_screen(rec, u);
            for (int f = 1; f <= rec.menu_num; ++f) {
                const std::string field = names(first_row + f - 1, shown);
                SCOPED_TRACE(field);
                const std::string v = value_shown(shown, f);
                EXPECT_NE(v, "n/a") << "the unit has no topic, or its topic lacks the key";
                EXPECT_LE(v.size(), 17u);
                if (field == "Armor")
                    EXPECT_TRUE(in_list(ed().armor, v)) << v;
                else if (field == "Owner")
                    EXPECT_TRUE(in_list(ed().owner, v)) << v;
                else if (field == "Primary" || field == "Secondary")
                    EXPECT_TRUE(in_list(ed().wepon, v)) << v;
                else {
                    EXPECT_FALSE(v.empty());
                    for (char ch : v) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(ch))) << v;
                }
            }
        }
    }
    EXPECT_EQ(ed().data.topics_number, 70);
}

TEST_F(CatalogueTest, ShippedTemplateCoversTheCatalogue) {
    std::filesystem::copy_file(DVEDIT_SOURCE_DIR "/def.ini", "def.ini");
    start("");
    expect_template_covers_catalogue();
}

TEST_F(CatalogueTest, BuiltInTemplateIsTheShippedOne) {
    std::filesystem::copy_file(DVEDIT_SOURCE_DIR "/def.ini", "def.ini");
    start("");
    const std::string from_file = store_text(ed().data);
    ASSERT_FALSE(from_file.empty());

    fresh();
    std::filesystem::remove("def.ini");
    start("");
    expect_template_covers_catalogue();
    EXPECT_EQ(store_text(ed().data), from_file);
}

// ---- category loops

struct category_case {
    const char* name;
    main_entry entry;
    const char* first;
    const char* last_shown;  // the last label in the window
    int last_row;
    int fields;              // fields of every unit of the category
    const char* fourth;      // the fourth field's name
    const char* last_field;
};

TEST_F(CatalogueTest, EachCategoryListsItsUnitsWithTheirFieldsAndEscapeReturns) {
    const category_case cases[] = {
        // 18 of 34 shown
        {"structures", main_entry::structures, "iron curtain", "radar dome", 20, 11, "Primary", "Storage"},
        {"infantry", main_entry::infantry, "attack dog", "field marshal", 13, 9, "Primary", "Speed"},
        {"aircraft", main_entry::air_crafts, "badger airplane (paratroopers/parabombs)", "hind attack helicopter", 9, 9,
         "Primary", "Speed"},
        {"vehicles", main_entry::vehicles, "V2 rocket launcher", "convoy truck", 16, 9, "Primary", "Speed"},
        {"marine", main_entry::marine_vehicles, "Submarine", "gun boat", 7, 7, "Sight", "Speed"},
    };
    for (const category_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        small_files();
        const std::string to_list = choose(c.entry), to_unit = to_list + ENTER;
        record(to_unit + ESC + ESC);
        ed().run();
        // The list alone on the screen, no title, entry 1 on the bar.
        const console_state& list = shot_after(to_list);
        EXPECT_EQ(visible(1, list), "");
        EXPECT_EQ(visible(3, list), std::string(9, ' ') + c.first);
        EXPECT_EQ(visible(c.last_row, list), std::string(9, ' ') + c.last_shown);
        EXPECT_EQ(visible(c.last_row + 1, list), "");
        EXPECT_EQ(bar_rows(10, list), "3 ");
        // Enter: the first unit under its label, with the category's fields.
        const console_state& unit = shot_after(to_unit);
        EXPECT_EQ(visible(1, unit), std::string(9, ' ') + c.first);
        EXPECT_EQ(visible(6, 10, 29, unit), c.fourth);
        EXPECT_EQ(visible(2 + c.fields, 10, 29, unit), c.last_field);
        EXPECT_EQ(visible(3 + c.fields, unit), "");
        // Escape twice: the list, then the main menu with its title, the bar
        // still on the category.
        EXPECT_EQ(visible(3, shot_after(to_unit + ESC)), std::string(9, ' ') + c.first);
        const console_state& back = shot_after(to_unit + ESC + ESC);
        EXPECT_EQ(visible(1, back), "         Dravenhol Editor by Meldo Kastu     V.1b");
        EXPECT_EQ(bar_rows(10, back), std::to_string(first_row - 1 + static_cast<int>(c.entry)) + " ");
    }
}

TEST_F(CatalogueTest, StructuresListScrollsAndKeepsItsPlace) {
    small_files();
    start("");
    const std::string to_last = UP, wrapped = to_last + DOWN, scrolled = wrapped + times(18, DOWN);
    const std::string opened = scrolled + ENTER;
    record(opened);
    ed().build_menu();
    // Up from entry 1 shows the last 18 entries, entry 34 on the last row.
    EXPECT_EQ(visible(3, shot_after(to_last)), "         helipad");  // entry 17
    EXPECT_EQ(visible(20, shot_after(to_last)), "         barbed wire");
    EXPECT_EQ(bar_rows(10, shot_after(to_last)), "20 ");
    // Down from 34 wraps to the top; eighteen more scroll one row.
    EXPECT_EQ(visible(3, shot_after(wrapped)), "         iron curtain");
    EXPECT_EQ(bar_rows(10, shot_after(wrapped)), "3 ");
    EXPECT_EQ(visible(3, shot_after(scrolled)), "         Foreword command center");  // entry 2
    EXPECT_EQ(visible(20, shot_after(scrolled)), "         gap generator");          // entry 19
    EXPECT_EQ(bar_rows(10, shot_after(scrolled)), "20 ");
    EXPECT_EQ(ed().build.selected(), 19);
    // Enter opened entry 19; leaving it (the spent script's Escape) shows
    // the list scrolled as before.
    EXPECT_EQ(visible(1, shot_after(opened)), "         gap generator");
    EXPECT_EQ(visible(20, shot_after(opened + ESC)), "         gap generator");
    EXPECT_EQ(bar_rows(10, shot_after(opened + ESC)), "20 ");
}

// Screen readers and Braille displays follow the terminal's cursor: while
// hidden it rests on the first cell of the selected entry of the list that
// takes the keys; in the line editor it shows where the next digit goes.
TEST_F(CatalogueTest, TheHiddenCursorRestsOnTheSelection) {
    small_files();
    const std::string to_infantry = DOWN, list = to_infantry + ENTER, rifle = list + DOWN, unit = rifle + ENTER,
                      owner = unit + DOWN + DOWN, picks = owner + ENTER, next = picks + DOWN,
                      back = next + ESC, typing = back + UP + ENTER + "7";
    record(typing + ESC + ESC);
    ed().run();
    const struct {
        const char* name;
        std::string keys;
        bool shown;
        int col, row;  // 1-based
    } cases[] = {
        {"the main menu", to_infantry, false, 10, 4},   {"the infantry list", list, false, 10, 3},
        {"its second unit", rifle, false, 10, 4},       {"the unit's first field", unit, false, 10, 3},
        {"its Owner", owner, false, 10, 5},             {"the owner list on the value", picks, false, 50, 5},
        {"its next entry", next, false, 50, 6},         {"back on Owner", back, false, 10, 5},
        {"the line editor's next digit", typing, true, 53, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const console_state& st = shot_after(c.keys);
        EXPECT_EQ(st.cursor_shown, c.shown);
        EXPECT_EQ(c.shown ? st.cur_x : st.rest_x, c.col - 1);
        EXPECT_EQ(c.shown ? st.cur_y : st.rest_y, c.row - 1);
    }
}

// ---- notices about the files, shown on the bottom rows until the first key

struct notice_case {
    const char* name;
    bool def_ini;    // def.ini present
    bool rules_ini;  // rules.ini present
    const char* row24;
    const char* row25;
};

// Stands for the notice of a missing rules.ini, which names the folder.
constexpr const char* missing_rules = "(rules.ini missing)";

TEST_F(CatalogueTest, StartUpNoticesUntilTheFirstKey) {
    const notice_case cases[] = {
        {"both files", true, true, "", ""},
        // No def.ini is no news: the built-in template is the same list.
        {"no def.ini", false, true, "", ""},
        {"no rules.ini", true, false, "", missing_rules},
        {"neither", false, false, "", missing_rules},
    };
    for (const notice_case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        std::filesystem::remove("def.ini");
        std::filesystem::remove("rules.ini");
        if (c.def_ini) spit("def.ini", small_def);
        if (c.rules_ini) spit("rules.ini", small_rules);
        // The notice names the folder, this test's scratch folder: its last
        // name is shown whatever the folders above it.
        const std::string folder = std::filesystem::current_path().filename().string();
        // A long scratch path takes both rows: they are read as one text.
        const auto shows = [&](int r, const char* want) {
            if (want != missing_rules) return visible(r, shot(0)) == want;
            const std::string row24 = visible(24, shot(0)), row25 = visible(25, shot(0));
            const std::string got = row24.empty() ? row25 : row24 + " " + row25;
            return got.starts_with("rules.ini not found in ") && got.ends_with(folder + ": Save will create it");
        };

        record(DOWN);
        ed().run();
        // Shown with the main menu while the first key is awaited...
        if (c.row25 != missing_rules) {
            EXPECT_TRUE(shows(24, c.row24)) << visible(24, shot(0));
        }
        EXPECT_TRUE(shows(25, c.row25)) << visible(25, shot(0));
        EXPECT_EQ(visible(3, shot(0)), "         Structures");
        // ...and gone once it came; the key itself still took effect.
        EXPECT_EQ(visible(24, shot_after(DOWN)), "");
        EXPECT_EQ(visible(25, shot_after(DOWN)), "");
        EXPECT_EQ(ed().main_menu.selected(), static_cast<int>(main_entry::infantry));
        EXPECT_EQ(at(10, 1, shot_after(DOWN)).fg, red) << "the title keeps its colour";
    }
}

// A question at start (here the offer of a journal an earlier editor left)
// stands alone on the notice rows; the notices not shown yet wait behind it
// and come back with the main menu once it is answered.
TEST_F(CatalogueTest, StartUpNoticesWaitBehindTheOffer) {
    small_files();
    {
        ini earlier_store("def.ini");
        ASSERT_TRUE(earlier_store.read_file());
        earlier_store.assign("rules.ini");
        ASSERT_TRUE(earlier_store.readkey());
        earlier_store.changekey("TSLA", "Cost", "700");
        journal earlier;
        ASSERT_EQ(earlier.start(current_folder()), 0);
        ASSERT_EQ(earlier.keep(earlier_store), 0);
    }
    const std::string waiting = "no terminfo entry for xterm-kitty: drawn as xterm-256color";
    ed().notice_at_start(waiting);
    record("x");  // keeps the journal for later
    ed().run();
    EXPECT_EQ(visible(24, shot(0)), "Unsaved changes from an earlier session (1 value): take them in?");
    EXPECT_EQ(visible(25, shot(0)), "Enter takes them in, N discards them, any other key keeps them for later");
    EXPECT_EQ(visible(24, shot(1)), "");
    EXPECT_EQ(visible(25, shot(1)), waiting);
    EXPECT_EQ(visible(3, shot(1)), "         Structures");
}

// The letters of a notice on the last two rows, the upper row first and a
// blank where it breaks, as the user reads them.
std::u32string notice_letters(const console_state& st) {
    std::u32string rows[2];
    for (int r = 0; r < 2; ++r) {
        for (int c = 1; c <= screen_cols; ++c) rows[r] += at(c, 24 + r, st).ch;
        while (!rows[r].empty() && rows[r].back() == U' ') rows[r].pop_back();
    }
    return rows[0].empty() ? rows[1] : rows[0] + U" " + rows[1];
}

// The folder's name in its own letters, one cell each, so the notice
// keeps to its rows and the player reads which folder it is; the notice
// goes as it came, every cell.
TEST_F(CatalogueTest, TheMissingRulesNoticeShowsEachLetterOfTheFolderInOneCell) {
    const std::filesystem::path game(u8"Jeu \u00e9t\u00e9 \u0418\u0433\u0440\u0430");
    std::filesystem::create_directory(game);
    std::filesystem::current_path(game);
    spit("def.ini", small_def);
    record("x");
    ed().run();
    std::filesystem::current_path("..");
    const std::u32string text = notice_letters(shot(0));
    const std::u32string tail = U"Jeu \u00e9t\u00e9 \u0418\u0433\u0440\u0430: Save will create it";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(text.rfind(U"rules.ini not found in ", 0), 0u);
    EXPECT_EQ(visible(24, shot_after("x")), "") << "blanked over its whole length";
    EXPECT_EQ(visible(25, shot_after("x")), "");
}

// A folder too long for the notice rows is shortened in its middle, by
// whole names: its start and its last folder, the one the user knows,
// stay.  It takes both rows when it has them, one when another notice
// stands on the other.
TEST_F(CatalogueTest, ALongFolderIsShortenedInItsMiddleKeepingItsLastName) {
    const std::u32string last = U"\u0421\u0442\u0440\u0430\u0442\u0435\u0433\u0438\u044f \u2014 \u00c9t\u00e9";
    std::filesystem::path game = u8"\u0418\u0433\u0440\u0430";
    for (int i = 0; i < 12; ++i) game /= u8"\u0421\u0442\u0440\u0430\u0442\u0435\u0433\u0438\u044f";
    game /= u8"\u0421\u0442\u0440\u0430\u0442\u0435\u0433\u0438\u044f \u2014 \u00c9t\u00e9";
    std::filesystem::create_directories(game);
    const char32_t sep = std::filesystem::path::preferred_separator;
    for (const bool other_notice : {false, true}) {
        SCOPED_TRACE(other_notice ? "with another notice" : "alone");
        fresh();
        const std::filesystem::path back = std::filesystem::current_path();
        std::filesystem::current_path(game);
        if (other_notice) std::filesystem::create_directory("def.ini");  // "Not loaded: def.ini: ..."
        record("");
        ed().run();
        if (other_notice) std::filesystem::remove("def.ini");
        std::filesystem::current_path(back);
        std::u32string text;
        for (int c = 1; c <= screen_cols; ++c) text += at(c, other_notice ? 24 : 25, shot(0)).ch;
        while (!text.empty() && text.back() == U' ') text.pop_back();
        if (!other_notice) text = notice_letters(shot(0));
        const std::u32string tail = sep + last + U": Save will create it";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "the last folder whole";
        EXPECT_NE(text.find(U"..." + std::u32string(1, sep)), std::u32string::npos) << "cut, by whole names";
        EXPECT_EQ(text.rfind(U"rules.ini not found in ", 0), 0u);
        if (other_notice) {
            EXPECT_EQ(visible(25, shot(0)).rfind("Not loaded: def.ini: ", 0), 0u);
        }
    }
}

TEST_F(CatalogueTest, UnreadableFilesAreReportedWithTheReason) {
    // A directory by the file's name exists but cannot be read as a file;
    // the reason is the system's own.
#ifdef _WIN32
    const std::string reason = "Access denied";
#else
    const std::string reason = "Is a directory";
#endif
    std::filesystem::create_directory("def.ini");
    spit("rules.ini", small_rules);
    record("");
    ed().run();
    EXPECT_EQ(visible(25, shot(0)), "Not loaded: def.ini: " + reason);
    EXPECT_EQ(ed().data.topics_number, -1) << "an unreadable template is not replaced";

    fresh();
    std::filesystem::remove("def.ini");
    std::filesystem::remove("rules.ini");
    spit("def.ini", small_def);
    std::filesystem::create_directory("rules.ini");
    record("");
    ed().run();
    EXPECT_EQ(visible(25, shot(0)), "Not loaded: rules.ini: " + reason);
    EXPECT_EQ(value_of("TSLA", "Cost"), "1500");
}

TEST_F(CatalogueTest, LoadDefultFallsBackToTheBuiltInTemplate) {
    small_files();
    std::filesystem::copy_file(DVEDIT_SOURCE_DIR "/def.ini", "ref.ini");
    ini ref("ref.ini");
    ASSERT_TRUE(ref.read_file());
    const std::string cost = editor_test::value_of(ref, "TSLA", "Cost");
    ASSERT_NE(cost, "1200");

    // Start from the small template, lose def.ini while the main menu waits,
    // then "Load Defult".
    const std::string load_defult = choose(main_entry::load_default);
    record(load_defult + ENTER + "x");
    before_key() = [](std::size_t n) {
        if (n == 1) std::filesystem::remove("def.ini");
    };
    ed().run();
    EXPECT_EQ(visible(24, shot_after(load_defult)), "Load Defult: replace every unit's values with the defaults?");
    EXPECT_EQ(visible(3, shot_after(load_defult + ENTER)), "         Loaded");
    EXPECT_EQ(visible(25, shot_after(load_defult + ENTER)), "") << "a missing def.ini is no news";
    EXPECT_EQ(value_of("TSLA", "Cost"), cost);
    EXPECT_EQ(ed().data.topics_number, 3) << "reloading values adds no topic";
    EXPECT_STREQ(ed().data.fname, "rules.ini");
}

}  // namespace
}  // namespace editor_test
