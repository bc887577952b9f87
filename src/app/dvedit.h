// The editor application: one object that owns the store, the menus and the
// category records and runs the main menu loop, the category loops and the
// unit record editor (record_editor.cpp), and asks about unsaved changes
// (unsaved_changes.cpp).  What it carries is in catalogue.h, its notices in
// notices.h, the keys it reads in keys.h, the line editor in line_editor.h.
#pragma once

#include <string>

#include "catalogue.h"
#include "console_state.h"
#include "iniedit.h"
#include "journal.h"
#include "keys.h"
#include "menu.h"
#include "notices.h"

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
enum class main_entry {
    structures = 1, infantry, air_crafts, vehicles, marine_vehicles, save, load_default, exit
};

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
    // The notices about the files, shown with the main menu at start.
    void add_read_failure(const char* file, int err);
    void add_folder_notices(bool rules_missing);

    // The journal of unsaved values: offered at start, kept after every
    // value the store accepts, removed when nothing is unsaved.
    void recover();
    void offer(left_journal& j);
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

    notices pending;

    journal unsaved_journal;
    bool journal_failing = false;  // said once until a write succeeds again
};
