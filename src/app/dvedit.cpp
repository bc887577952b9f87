#include "dvedit.h"

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>

#include "console.h"
#include "fileerror.h"
#include "folder.h"

namespace {

constexpr const char* main_texts[] = {"Structures", "Infantry",    "Air-Crafts", "Vehicles",
                                      "Marine Vehicles", "Save", "Load Defult", "Exit"};
static_assert(std::size(main_texts) == static_cast<std::size_t>(main_entry::exit),
              "a main menu entry without its text");

int count_of(std::span<const char* const> texts) { return static_cast<int>(texts.size()); }

void fill(menu& list, std::span<const char* const> texts) {
    for (int k = 1; k <= count_of(texts); ++k) list.assign(k, texts[k - 1]);
}

// "Saved", "Loaded" and every "Not saved" or "Not loaded": the title's red
// on black, whichever path shows them.
constexpr int status_color = red;

void draw_title() {
    ccbuf.textbackground(black);
    ccbuf.textcolor(red);
    ccbuf.gotoxy(list_col, title_row);
    ccout << "Dravenhol Editor by Meldo Kastu     V.1b";
}

}  // namespace

editor::editor()
    : data("def.ini"),
      main_menu(count_of(main_texts), list_col, first_row, window_rows),
      build(structure_category.unit_count, list_col, first_row, window_rows),
      infantry(infantry_category.unit_count, list_col, first_row, window_rows),
      aircrafts(aircraft_category.unit_count, list_col, first_row, window_rows),
      vheicals(vehicle_category.unit_count, list_col, first_row, window_rows),
      sea(marine_category.unit_count, list_col, first_row, window_rows),
      // The field columns get each unit's count when it is opened.
      data_menu(infantry_category.field_count, list_col, first_row, window_rows),
      data2_menu(infantry_category.field_count, value_col, first_row, window_rows),
      armor(count_of(armor_texts), pick_col, first_row, window_rows),
      owner(count_of(owner_texts), pick_col, pick_low_row, window_rows),
      wepon(count_of(wepon_texts), pick_col, pick_low_row, window_rows),
      pbuild(),
      pinfantry(),
      paircrafts(),
      pvheicals(),
      psea() {}

// The journal's task may still wait for the next key read.
editor::~editor() { console_defer(nullptr, nullptr); }

// ---- the start: the files, and the notices about them ----------------------

void editor::notice_at_start(const std::string& text) { pending.add(text); }

// The line for a file that is there but could not be read.
void editor::add_read_failure(const char* file, int err) {
    pending.add(std::string("Not loaded: ") + file + ": " + error_text(err), status_color);
}

// What Save will find in the folder the editor works in, which need not be
// the one the player thinks (the exe's, a subfolder of the game's): no
// rules.ini, which it will create, or no leave to write there, said now
// rather than first at Save, after the edits are made.
void editor::add_folder_notices(bool rules_missing) {
    const std::string folder = current_folder();
    const int err = folder_write_error(".");
    if (rules_missing && err == 0)
        pending.add_path("rules.ini not found in ", folder, ": Save will create it");
    else if (rules_missing)
        pending.add_path("rules.ini not found in ", folder, "; Save cannot create it: " + error_text(err));
    else if (err != 0)
        pending.add_path("Save cannot write in ", folder, ": " + error_text(err));
}

void editor::init() {
    // The template: def.ini in the working directory, else the copy built
    // in.  A game folder has none (the zip leaves it out on purpose), so its
    // absence asks nothing of the player and is not mentioned; one that is
    // there but cannot be read, or is no plain file, is named with why.
    if (!data.read_file()) {
        if (error_is_missing(data.error())) {
            data.read_text(builtin_template());
        } else {
            add_read_failure("def.ini", data.error());
        }
    }
    data.assign("rules.ini");
    bool rules_missing = false;
    if (!data.readkey()) {
        rules_missing = error_is_missing(data.error());
        if (!rules_missing) add_read_failure("rules.ini", data.error());
    } else if (file_is_read_only("rules.ini")) {
        // Said now, not first at Save, after the edits are made.
        pending.add("rules.ini is read-only: Save will not write it");
    }
    add_folder_notices(rules_missing);

    fill(main_menu, main_texts);
    tie(data, structure_category, build, pbuild);
    tie(data, infantry_category, infantry, pinfantry);
    tie(data, aircraft_category, aircrafts, paircrafts);
    tie(data, vehicle_category, vheicals, pvheicals);
    tie(data, marine_category, sea, psea);
    fill(armor, armor_texts);
    fill(owner, owner_texts);
    fill(wepon, wepon_texts);
}

// ---- the main menu's Save and Load Defult, the status line, the questions --

// A status line on the cleared screen, red on black as the title, until
// one key byte is read; then the main menu again.  Pending notices show
// with it.  A text too long for the row from the list's column, which
// would wrap onto the next row, stands on the notice rows instead, where
// all 80 columns are its own, and takes both when it needs them: a
// failure's reason is never cut.  The cursor rests on its first letter.
void editor::show_status_until_key(const std::string& text) {
    if (letter_count(text) > static_cast<std::size_t>(screen_cols - list_col + 1)) {
        pending.add(text, status_color);
        pending.show();
        rest_cursor(1, pending.top_row());
    } else {
        ccbuf.textbackground(black);
        ccbuf.textcolor(status_color);
        ccbuf.gotoxy(list_col, first_row);
        cputs_letters(text);
        rest_cursor(list_col, first_row);
        pending.show();
    }
    getch();
    pending.hide();
    clrscr();
    main_menu.display();
}

// Save proper: true on success, else the status line that says why, its
// file's path shortened so that the whole line fits the two notice rows.
bool editor::write_rules(std::string& failure) {
    data.assign("rules.ini");
    const bool saved = data.write_file(app);
    tell_unsaved();  // a refusal may have taken in the file as it now is
    journal_later();  // gone after a Save, rewritten for a file taken in anew
    if (saved) return true;
    // A file changed behind the editor's back is not written over unasked;
    // the store has taken in the file as it is, and the next Save puts the
    // user's edits into it.
    const std::string after = data.error() == file_error::changed_on_disk
                                  ? " changed on disk; Save again to put your changes into it"
                                  : ": " + error_text(data.error());
    failure = path_text("Not saved: ", data.error_file(), after, notices::max_rows);
    return false;
}

void editor::save() {
    std::string failure;
    show_status_until_key(write_rules(failure) ? "Saved" : failure);
}

// A question on the notice rows, over the screen as it is, and the one key
// (an extended key whole) that answers it; the question is gone after.
// The cursor rests on its first letter.  Notices not shown yet (at start)
// wait behind it and come back after.
key editor::ask(const char* question, const char* answers) {
    const notices waiting = pending.unshown();
    pending.hide();
    pending.add(answers);
    pending.add(question);
    pending.show();
    rest_cursor(1, pending.top_row());
    const key k = read_key();
    pending.hide();
    pending = waiting;
    return k;
}

namespace {
// Whether two stores of the same tables hold different values anywhere.
bool values_differ(const ini& a, const ini& b) {
    const auto ta = a.topics(), tb = b.topics();
    if (ta.size() != tb.size()) return true;
    for (std::size_t t = 0; t < ta.size(); ++t) {
        const auto ka = ta[t].keys(), kb = tb[t].keys();
        if (ka.size() != kb.size()) return true;
        for (std::size_t k = 0; k < ka.size(); ++k)
            if (std::string_view(ka[k].value) != std::string_view(kb[k].value)) return true;
    }
    return false;
}
}  // namespace

// Load Defult sits right under Save, and one Enter too many would put the
// template's values into every unit: it asks when that changes any value,
// over the main menu, which stays as it was on any key but Enter.  The
// load is tried on a copy of the store, so what is asked about is exactly
// what Enter loads; when nothing would change the store is left as it is
// (nothing becomes unsaved).
void editor::load_default() {
    auto loaded = std::make_unique<ini>(data);
    loaded->assign("def.ini");
    bool ok = loaded->readkey();
    const int err = loaded->error();
    if (!ok && error_is_missing(err)) {
        // As at start: the built-in template is the same list, nothing to say.
        loaded->readkey_text(builtin_template());
        ok = true;
    }
    loaded->assign("rules.ini");
    if (!ok) {
        clrscr();
        show_status_until_key("Not loaded: def.ini: " + error_text(err));
        return;
    }
    if (values_differ(*loaded, data)) {
        if (ask("Load Defult: replace every unit's values with the defaults?",
                "Enter replaces them, any other key goes back") != key::enter)
            return;
        data = std::move(*loaded);
        tell_unsaved();
        journal_later();
    }
    clrscr();
    show_status_until_key("Loaded");
}


// ---- the loops -------------------------------------------------------------

void editor::category_loop(menu& list, info& record) {
    list.display();
    for (key k = read_key_on(list); k != key::esc; k = read_key_on(list)) {
        if (k == key::enter) {
            const int choice = list.selected();
            clrscr();
            data_proc(record, choice);
        } else {
            move_bar(list, k);
        }
    }
    clrscr();
    main_menu.display();
}

void editor::build_menu() { category_loop(build, pbuild); }
void editor::infantry_menu() { category_loop(infantry, pinfantry); }
void editor::aircrafts_menu() { category_loop(aircrafts, paircrafts); }
void editor::vheicals_menu() { category_loop(vheicals, pvheicals); }
void editor::sea_menu() { category_loop(sea, psea); }

// Exit and Load Defult ask over the main menu; every other entry draws a
// screen of its own.
bool editor::enter_on(main_entry e) {
    switch (e) {
        case main_entry::exit: return may_quit();
        case main_entry::load_default: load_default(); break;
        case main_entry::structures: clrscr(); build_menu(); break;
        case main_entry::infantry: clrscr(); infantry_menu(); break;
        case main_entry::air_crafts: clrscr(); aircrafts_menu(); break;
        case main_entry::vehicles: clrscr(); vheicals_menu(); break;
        case main_entry::marine_vehicles: clrscr(); sea_menu(); break;
        case main_entry::save: clrscr(); save(); break;
    }
    return false;
}

void editor::run() {
    clrscr();
    init();
    main_menu.display();
    draw_title();
    recover();
    pending.show();
    for (bool done = false; !done;) {
        draw_title();
        const key k = read_key_on(main_menu);
        pending.hide();
        if (k == key::esc) {
            done = may_quit();
        } else if (k == key::enter) {
            done = enter_on(static_cast<main_entry>(main_menu.selected()));
        } else {
            move_bar(main_menu, k);
        }
    }
    // Saved, or let go at the question: nothing is left to keep.
    console_defer(nullptr, nullptr);
    unsaved_journal.drop();
}
