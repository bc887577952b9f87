// The editor application: one object that owns the store, the menus and the
// category records and runs the main menu loop, the category loops with
// their pick lists and the unit record editor; and the numeric field line
// editor, which needs none of that state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "console_state.h"
#include "iniedit.h"
#include "journal.h"
#include "menu.h"

// Where the screens stand, 1-based like the console.  Every list starts in
// the same window; the owner and weapon lists open lower, beside the fields
// that use them.
constexpr int list_col = 10;    // main menu, category lists, field names
constexpr int value_col = 30;   // the field values
constexpr int pick_col = 50;    // pick lists; the line editor's prompt is just right of it
constexpr int first_row = 3;    // the first entry of every list
constexpr int pick_low_row = 5; // the owner and weapon lists
constexpr int window_rows = 18; // rows a list shows before it scrolls
constexpr int title_row = 1;    // the title, or the unit's name

// The main menu's entries, numbered as the menu numbers them: 1-based, from
// the top, in the order of their texts.
enum class main_entry { structures = 1, infantry, air_crafts, vehicles, marine_vehicles, save, load_default, exit };

// How a field takes its value: typed as digits, or picked from a list.
enum class field_input { typed, armour_list, owner_list, weapon_list };

// One field of a category: its name, which is also its key name in the
// unit's topic, and how it is edited.
struct field {
    const char* name;
    field_input input;
};

struct info {
    static constexpr int max_units = 34;   // the largest category
    static constexpr int max_fields = 11;  // the structures' fields

    int16_t ini_number[max_units];  // topic index of unit k at [k - 1], -1 if absent
    int16_t menu_num;               // fields shown for every unit of the category
    field build_data[max_fields];   // the category's fields, in screen order
    menu* unit_menu;                // the category's unit list
};

// A folder's path (UTF-8) cut to at most `room` letters for a notice: its
// first part and its last parts with "..." in between (a path without
// separators keeps its end), never a letter cut in two.  Shorter paths
// come back as they are.
std::string shortened_folder(std::string_view folder, std::size_t room);

// A key as the menu loops see it: an extended key's two bytes decoded once;
// N (either case) is the questions' "no".
enum class key { up, down, enter, esc, n, other };
key read_key();
// The same, with the hidden cursor resting on the selected entry of `focus`,
// the list that takes the key.
key read_key_on(const menu& focus);


class editor {
public:
    editor();
    ~editor();
    editor(const editor&) = delete;
    editor& operator=(const editor&) = delete;

    // The program proper: clears the screen, loads the files, runs the main
    // menu until Exit or Escape.
    void run();
    // A one-row notice to show at start, before those about the files (the
    // terminal's, say).
    void notice_at_start(const std::string& text);

    void init();
    // Enter on entry e of the main menu; whether the program is to end.
    bool enter_on(main_entry e);
    void build_menu();
    void infantry_menu();
    void aircrafts_menu();
    void vheicals_menu();
    void sea_menu();
    // Lets the user pick an entry of chose_menu; its number, or -1 on Escape.
    int chose(menu& chose_menu);
    void data_proc(info& pdata, int unit_num);

    ini data;
    menu main_menu, build, infantry, aircrafts, vheicals, sea, data_menu, data2_menu, armor, owner,
        wepon;
    info pbuild, pinfantry, paircrafts, pvheicals, psea;

private:
    // One-line notices about the files, on the screen's last two rows.  They
    // stay until the next key, so the user sees why fields read "n/a" or
    // where Save will write, without a message screen in the way.  A text
    // too long for one row takes both.
    static constexpr int max_notices = 2;

    void add_notice(const std::string& text, int color = white);
    int notice_rows_left() const { return max_notices - notice_count; }
    void add_path_notice(std::string_view before, std::string_view path, std::string_view after);
    void add_read_failure(const char* file, int err);
    void add_folder_notices(bool rules_missing);
    void show_notices();
    void hide_notices();

    // The journal of unsaved values: offered at start, kept after every
    // value the store accepts, removed when nothing is unsaved.
    void recover();
    bool offer(left_journal& j);
    void journal_later();
    void keep_journal();
    static void keep_journal_task(void* self);

    void show_status_until_key(const std::string& text);
    key ask(const char* question, const char* answers);
    bool write_rules(std::string& failure);
    void save();
    bool may_quit();
    bool quit_without_saving();
    void tell_unsaved();
    void load_default();
    void open_on_value(menu& list, int k);
    void category_loop(menu& list, info& record);
    menu* pick_list(field_input input);
    void store_field(int topic, int k, const char* name, const char* v);

    std::string notices[max_notices];
    int notice_colors[max_notices] = {};
    int notice_count = 0;
    bool notices_shown = false;
    int notice_bottom = screen_rows;  // the row notice 0 was shown on

    journal unsaved_journal;
    bool journal_failing = false;  // said once until a write succeeds again
};

// The line editor takes no more digits than a stored value can hold, so what
// the value column shows is exactly what the store keeps and Save writes.
constexpr int edit_max_digits = ini::value_cap - 1;

// What the line editor hands back: 1 on Enter, -1 on Esc, with the digits
// typed up to then (kept on Esc too).
struct typed_number {
    int status;
    char digits[edit_max_digits + 1];
    std::string_view text() const { return digits; }
};

// Reads up to edit_max_digits digits after a "?" at row nx, column ny
// (0-based, row first).
typed_number edit(int nx, int ny);
// The adapter's cursor: 0-based row x, column y.
void go(int x, int y);
