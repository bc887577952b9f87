#include "dvedit.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "builtin_template.h"
#include "console.h"
#include "fileerror.h"
#include "folder.h"

namespace {

// ---- the unit catalogue ---------------------------------------------------
// The editor does not discover units in the rules file: it carries them.
// Each unit stands under its topic name in the INI files and is listed under
// its label.

struct unit_def {
    const char* topic;
    const char* label;
};

constexpr unit_def structure_units[] = {
    {"IRON", "iron curtain"}, {"FCOM", "Foreword command center"}, {"ATEK", "advanced tech center"},
    {"PDOX", "paradox device?"}, {"WEAP", "weapons factory"}, {"SYRD", "ship yard"},
    {"SPEN", "sub pen"}, {"PBOX", "pill box"}, {"HBOX", "camouflaged pill box"},
    {"TSLA", "tesla coil"}, {"GUN", "gun turret"}, {"AGUN", "anti aircraft gun"},
    {"FTUR", "flame tower"}, {"FACT", "construction yard"}, {"PROC", "refinery"},
    {"SILO", "storage silo"}, {"HPAD", "helipad"}, {"DOME", "radar dome"},
    {"GAP", "gap generator"}, {"SAM", "sam sites"}, {"MSLO", "missile silo"},
    {"AFLD", "air field"}, {"POWR", "power plant"}, {"APWR", "advanced power plant"},
    {"STEK", "soviet tech center"}, {"HOSP", "hospital"}, {"BIO", "biological research laboratory"},
    {"BARR", "Soviet barracks"}, {"TENT", "allied barracks"}, {"KENN", "dog kennel"},
    {"FIX", "service depot"}, {"SBAG", "sand bag barrier"}, {"BRIK", "concrete wall"},
    {"FENC", "barbed wire"},
};

constexpr unit_def infantry_units[] = {
    {"DOG", "attack dog"},   {"E1", "miniguner"},        {"E2", "grenadier"},
    {"E3", "rocket infantry"}, {"E4", "flamer"},         {"E6", "engineer"},
    {"SPY", "spy"},          {"THF", "thief"},           {"E7", "Tanya"},
    {"MEDI", "field medic"}, {"GNRL", "field marshal"},
};

constexpr unit_def aircraft_units[] = {
    {"BADR", "badger airplane (paratroopers/parabombs)"}, {"U2", "spy plane"},
    {"MIG", "MIG fighter"}, {"YAK", "YAK fighter"},
    {"TRAN", "transport helicopter"}, {"HELI", "long bow attack helicopter"},
    {"HIND", "hind attack helicopter"},
};

constexpr unit_def vehicle_units[] = {
    {"V2RL", "V2 rocket launcher"}, {"1TNK", "Light tank"}, {"2TNK", "Medium tank"},
    {"3TNK", "heavy tank"}, {"4TNK", "Mammoth"}, {"MRJ", "Mobile Radar Jummer"},
    {"MGG", "Mobile Gap Generator"}, {"ARTY", "Artillery"}, {"HARV", "harvester"},
    {"MCV", "Mobile Construction Yard"}, {"JEEP", "jeep"}, {"APC", "Armored Personal Carrier"},
    {"MNLY", "mine layer"}, {"TRUK", "convoy truck"},
};

constexpr unit_def marine_units[] = {
    {"SS", "Submarine"}, {"DD", "Destroyer"}, {"CA", "cruiser"},
    {"LST", "transporter"}, {"PT", "gun boat"},
};

using enum field_input;

// The fields of each kind of unit.  The marine category has Sight and
// Strength where the others have their weapons, and those are typed.
constexpr field structure_fields[] = {
    {"Armor", armour_list}, {"Cost", typed},     {"Owner", owner_list}, {"Primary", weapon_list},
    {"Secondary", weapon_list}, {"Sight", typed}, {"Strength", typed},  {"TechLevel", typed},
    {"Adjacent", typed},    {"Power", typed},    {"Storage", typed}};
constexpr field unit_fields[] = {
    {"Armor", armour_list}, {"Cost", typed},     {"Owner", owner_list}, {"Primary", weapon_list},
    {"Secondary", weapon_list}, {"Sight", typed}, {"Strength", typed},  {"TechLevel", typed},
    {"Speed", typed}};
constexpr field marine_fields[] = {{"Armor", armour_list}, {"Cost", typed},     {"Owner", owner_list},
                                   {"Sight", typed},       {"Strength", typed}, {"TechLevel", typed},
                                   {"Speed", typed}};

template <class T, std::size_t N>
constexpr int count_of(const T (&table)[N]) {
    return static_cast<int>(std::size(table));
}

struct category_def {
    const unit_def* units;
    int unit_count;
    const field* fields;
    int field_count;
};

template <std::size_t U, std::size_t F>
constexpr category_def category(const unit_def (&units)[U], const field (&fields)[F]) {
    static_assert(U <= info::max_units && F <= info::max_fields, "a category outgrows its record");
    return {units, count_of(units), fields, count_of(fields)};
}

constexpr category_def structure_category = category(structure_units, structure_fields);
constexpr category_def infantry_category = category(infantry_units, unit_fields);
constexpr category_def aircraft_category = category(aircraft_units, unit_fields);
constexpr category_def vehicle_category = category(vehicle_units, unit_fields);
constexpr category_def marine_category = category(marine_units, marine_fields);

constexpr const char* armor_texts[] = {"none", "wood", "light", "heavy", "concrete"};
constexpr const char* owner_texts[] = {"soviet,allies", "soviet", "allies"};
constexpr const char* wepon_texts[] = {
    "Colt45",   "ZSU-23",    "Vulcan",      "Maverick", "Camera",    "FireballLauncher",
    "Flamer",   "Sniper",    "ChainGun",    "Pistol",   "M1Carbine", "Dragon",
    "Hellfire", "Grenade",   "75mm",        "90mm",     "105mm",     "120mm",
    "TurretGun", "MammothTusk", "155mm",    "M60mg",    "Napalm",    "TeslaZap",
    "Nike",     "8Inch",     "Stinger",     "TorpedoTube", "2Inch",  "DepthCharge",
    "ParaBomb", "DogJaw",    "Heal",        "SCUD"};

constexpr const char* main_texts[] = {"Structures", "Infantry",    "Air-Crafts", "Vehicles",
                                   "Marine Vehicles", "Save", "Load Defult", "Exit"};
static_assert(count_of(main_texts) == static_cast<int>(main_entry::exit), "a main menu entry without its text");

std::string_view builtin_template() {
    return {reinterpret_cast<const char*>(builtin_template_bytes), builtin_template_size};
}

// Ties a category's units to their topics and fills its list and record.
// Topic indices are looked up once, with both files loaded: nothing later
// adds or removes topics, so they stay valid for the whole run.
void tie(const ini& store, const category_def& c, menu& list, info& record) {
    for (int k = 1; k <= c.unit_count; ++k) {
        record.ini_number[k - 1] = store.seek_topic(c.units[k - 1].topic);
        list.assign(k, c.units[k - 1].label);
    }
    record.menu_num = static_cast<int16_t>(c.field_count);
    record.unit_menu = &list;
    for (int f = 0; f < c.field_count; ++f) record.build_data[f] = c.fields[f];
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

key read_key() {
    const int ch = getch();
    if (ch == 0) {
        const int scan = getch();
        if (scan == Up) return key::up;
        if (scan == Down) return key::down;
        return key::other;
    }
    if (ch == Enter) return key::enter;
    if (ch == Esc) return key::esc;
    if (ch == 'n' || ch == 'N') return key::n;
    return key::other;
}

key read_key_on(const menu& focus) {
    rest_cursor(focus.x, focus.y + focus.selected() - 1 - focus.top);
    return read_key();
}

editor::editor()
    : data("def.ini"),
      main_menu(count_of(main_texts), list_col, first_row, window_rows),
      build(structure_category.unit_count, list_col, first_row, window_rows),
      infantry(infantry_category.unit_count, list_col, first_row, window_rows),
      aircrafts(aircraft_category.unit_count, list_col, first_row, window_rows),
      vheicals(vehicle_category.unit_count, list_col, first_row, window_rows),
      sea(marine_category.unit_count, list_col, first_row, window_rows),
      // The field columns get each unit's count when it is opened.
      data_menu(count_of(unit_fields), list_col, first_row, window_rows),
      data2_menu(count_of(unit_fields), value_col, first_row, window_rows),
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

// ---- notices ------------------------------------------------------------

namespace {
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Where each letter of a UTF-8 text starts, as the console reads letters.
std::vector<std::size_t> letter_starts(std::string_view s) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < s.size(); i += letter_bytes(s, i)) at.push_back(i);
    return at;
}

// A text for the notice rows, cut into the rows it takes: one when it fits
// the row, else two, broken at the last blank that leaves the rest room on
// the second row (or at the row's end when there is none).  A text longer
// than both rows loses its end, which would otherwise wrap and scroll the
// screen: the callers shorten what they can so that it never does.
std::vector<std::string> notice_rows(const std::string& text) {
    const std::vector<std::size_t> at = letter_starts(text);
    const std::size_t cols = screen_cols;
    if (at.size() <= cols) return {text};
    std::size_t cut = cols;  // letters on the first row
    std::size_t skip = 0;    // a blank the break takes
    for (std::size_t k = cols; k > 0; --k) {
        if (text[at[k]] == ' ' && at.size() - k - 1 <= cols) {
            cut = k;
            skip = 1;
            break;
        }
    }
    const std::size_t rest = cut + skip < at.size() ? at[cut + skip] : text.size();
    const std::size_t second = cut + skip + cols;  // the first letter past the second row
    const std::size_t end = second < at.size() ? at[second] : text.size();
    return {text.substr(0, at[cut]), text.substr(rest, end - rest)};
}
}  // namespace

std::string shortened_folder(std::string_view folder, std::size_t room) {
    static constexpr std::string_view dots = "...";
    const std::vector<std::size_t> at = letter_starts(folder);
    const std::size_t n = at.size();
    if (n <= room) return std::string(folder);
    if (room <= dots.size()) return std::string(dots.substr(0, room));
    // The head: through the separator that ends the first name ("/home/",
    // "C:\Games\"), if that leaves room for a tail.
    std::size_t head = 0, head_bytes = 0;  // in letters, in bytes
    for (std::size_t j = 1; j < n; ++j) {
        if (is_separator(folder[at[j]]) && !is_separator(folder[at[j - 1]]) && j > 2) {
            head = j + 1;
            head_bytes = at[j] + 1;
            break;
        }
    }
    if (head + dots.size() + 1 > room) head = head_bytes = 0;
    // The tail: the last parts that fit, from a separator on where there is
    // one, so no name is cut in the middle.
    const std::size_t first = at[n - (room - head - dots.size())];
    std::size_t start = first;
    while (start < folder.size() && !is_separator(folder[start])) ++start;
    if (start == folder.size()) start = first;  // one long name: its last letters
    return std::string(folder.substr(0, head_bytes)) + std::string(dots) + std::string(folder.substr(start));
}

namespace {
// before + path + after on `rows` notice rows (one or two), the path
// shortened in its middle to fit them: its start and its last folder stay,
// which is the one the user knows.  Two rows lose one letter to the blank
// where notice_rows breaks them.
std::string path_text(std::string_view before, std::string_view path, std::string_view after, int rows) {
    const std::size_t fixed = letter_count(before) + letter_count(after);
    const std::size_t cells = static_cast<std::size_t>(rows) * screen_cols - (rows > 1 ? 1 : 0);
    const std::size_t room = cells > fixed ? cells - fixed : 0;
    return std::string(before) + shortened_folder(path, room) + std::string(after);
}
}  // namespace

void editor::add_notice(const std::string& text, int color) {
    // A text of two rows: its second row goes to the bottom, as notice 0.
    const std::vector<std::string> rows = notice_rows(text);
    if (notice_count + static_cast<int>(rows.size()) > max_notices) return;
    for (auto r = rows.rbegin(); r != rows.rend(); ++r) {
        notice_colors[notice_count] = color;
        notices[notice_count++] = *r;
    }
}

void editor::notice_at_start(const std::string& text) { add_notice(text); }

// A notice naming a folder, on the notice rows still free.
void editor::add_path_notice(std::string_view before, std::string_view path, std::string_view after) {
    add_notice(path_text(before, path, after, std::max(notice_rows_left(), 1)));
}

// The line for a file that is there but could not be read.
void editor::add_read_failure(const char* file, int err) {
    add_notice(std::string("Not loaded: ") + file + ": " + error_text(err), status_color);
}

// What Save will find in the folder the editor works in, which need not be
// the one the player thinks (the exe's, a subfolder of the game's): no
// rules.ini, which it will create, or no leave to write there, said now
// rather than first at Save, after the edits are made.
void editor::add_folder_notices(bool rules_missing) {
    const std::string folder = current_folder();
    const int err = folder_write_error(".");
    if (rules_missing && err == 0)
        add_path_notice("rules.ini not found in ", folder, ": Save will create it");
    else if (rules_missing)
        add_path_notice("rules.ini not found in ", folder, "; Save cannot create it: " + error_text(err));
    else if (err != 0)
        add_path_notice("Save cannot write in ", folder, ": " + error_text(err));
}

// Notice 0 stands on the screen's last row, a second one on the row above.
void editor::show_notices() {
    if (notice_count == 0) return;
    ccbuf.textbackground(black);
    notice_bottom = console_shown_rows();
    for (int i = 0; i < notice_count; ++i) {
        ccbuf.textcolor(notice_colors[i]);
        ccbuf.gotoxy(1, notice_bottom - i);
        cputs_letters(notices[i]);
    }
    ccbuf.textcolor(white);
    notices_shown = true;
}

// Blanks the notices and forgets them, leaving the colours as they were so
// the caller's next output looks as it would have without them.
void editor::hide_notices() {
    if (notices_shown) {
        const int fg = console().fg, bg = console().bg;
        ccbuf.textbackground(black);
        ccbuf.textcolor(black);
        for (int i = 0; i < notice_count; ++i) {
            ccbuf.gotoxy(1, notice_bottom - i);
            ccout << std::string(letter_count(notices[i]), ' ');
        }
        ccbuf.textcolor(fg);
        ccbuf.textbackground(bg);
    }
    notice_count = 0;
    notices_shown = false;
}

// ---- the main loop's helpers ----------------------------------------------

// Whether leaving now would lose edits is the store's to say; the terminal
// end is told after every change of it, for its too-small notice.
void editor::tell_unsaved() { console_set_unsaved(data.unsaved()); }

// A status line on the cleared screen, red on black as the title, until
// one key byte is read; then the main menu again.  Pending notices show
// with it.  A text too long for the row from the list's column, which
// would wrap onto the next row, stands on the notice rows instead, where
// all 80 columns are its own, and takes both when it needs them: a
// failure's reason is never cut.  The cursor rests on its first letter.
void editor::show_status_until_key(const std::string& text) {
    if (letter_count(text) > static_cast<std::size_t>(screen_cols - list_col + 1)) {
        add_notice(text, status_color);
        show_notices();
        rest_cursor(1, notice_bottom - notice_count + 1);
    } else {
        ccbuf.textbackground(black);
        ccbuf.textcolor(status_color);
        ccbuf.gotoxy(list_col, first_row);
        cputs_letters(text);
        rest_cursor(list_col, first_row);
        show_notices();
    }
    getch();
    hide_notices();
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
    failure = path_text("Not saved: ", data.error_file(), after, max_notices);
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
    std::string waiting[max_notices];
    int waiting_colors[max_notices];
    std::copy(std::begin(notices), std::end(notices), waiting);
    std::copy(std::begin(notice_colors), std::end(notice_colors), waiting_colors);
    const int waiting_count = notices_shown ? 0 : notice_count;
    hide_notices();
    add_notice(answers);
    add_notice(question);
    show_notices();
    rest_cursor(1, notice_bottom - 1);
    const key k = read_key();
    hide_notices();
    std::copy(std::begin(waiting), std::end(waiting), notices);
    std::copy(std::begin(waiting_colors), std::end(waiting_colors), notice_colors);
    notice_count = waiting_count;
    return k;
}

// Esc at the main menu and Exit: quits at once unless that would lose
// edits; then asks.  Enter saves and quits, or shows why it could not and
// goes back to the main menu; N quits without saving; every other key,
// Esc above all (backing out of a unit is a run of them), goes back.  Once
// the keys have ended (a key script, N on the too-small notice) nothing is
// asked.
bool editor::may_quit() {
    if (console_ending()) return quit_without_saving();
    if (!data.unsaved()) return true;
    const key k = ask("Unsaved changes: save them before quitting?",
                      "Enter saves and quits, N quits without saving, any other key goes back");
    if (k == key::n) return quit_without_saving();
    if (k != key::enter) return false;
    std::string failure;
    if (write_rules(failure)) return true;
    clrscr();
    show_status_until_key(failure);
    return false;
}

// The one way out that leaves edits unsaved: nothing is written, and
// rules.ini stays as it is.
bool editor::quit_without_saving() { return true; }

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

// ---- the journal of unsaved values ------------------------------------------

// After rules.ini is read: the journals earlier editors of this folder
// left.  One whose values the file already holds (its Save went through,
// only the removal was lost) goes without a word; one that cannot be read
// whole is named and left as it is.
void editor::recover() {
    if (const int e = unsaved_journal.start(current_folder())) {
        add_notice(path_text("Unsaved changes cannot be kept: ", unsaved_journal.folder_path(), ": " + error_text(e), max_notices));
        return;
    }
    for (left_journal& j : unsaved_journal.left_behind(data)) {
        if (j.text.fault != journal_fault::none)
            add_notice(path_text("Unsaved changes not taken in: ", j.path,
                                 std::string(": ") + journal_fault_text(j.text.fault), max_notices));
        else if (j.differing.empty())
            unsaved_journal.discard(j);
        else
            offer(j);
    }
    tell_unsaved();
}

// Enter takes the values in, N or n lets them go, any other key leaves the
// journal for the next start.  Whether they were taken in.
bool editor::offer(left_journal& j) {
    const std::size_t n = j.differing.size();
    const std::string question =
        "Unsaved changes from an earlier session (" + std::to_string(n) + (n == 1 ? " value" : " values") + "): take them in?";
    const key k = ask(question.c_str(), "Enter takes them in, N discards them, any other key keeps them for later");
    if (k == key::n) unsaved_journal.discard(j);
    if (k != key::enter) return false;
    unsaved_journal.take_in(j, data);
    keep_journal();
    return true;
}

// After the screen has answered the key that changed the values, before the
// next key is read: the flush to disk then costs the user no wait.
void editor::journal_later() { console_defer(keep_journal_task, this); }

void editor::keep_journal_task(void* self) { static_cast<editor*>(self)->keep_journal(); }

// A journal that cannot be written is said once, and editing goes on; the
// next value tries again.
void editor::keep_journal() {
    const int e = unsaved_journal.keep(data);
    if (e != 0 && !journal_failing) {
        add_notice(path_text("Unsaved changes cannot be kept: ", unsaved_journal.folder_path(), ": " + error_text(e), max_notices));
        show_notices();
    }
    journal_failing = e != 0;
}

// Up and Down move a list's bar, alike in every loop; whether `k` was one.
static bool move_bar(menu& list, key k) {
    if (k == key::up) list.select(up);
    else if (k == key::down) list.select(down);
    else return false;
    return true;
}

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

// ---- the unit record editor's helpers -------------------------------------

// The list a field takes its value from, or none for a typed field.
menu* editor::pick_list(field_input input) {
    switch (input) {
        case field_input::armour_list: return &armor;
        case field_input::owner_list: return &owner;
        case field_input::weapon_list: return &wepon;
        case field_input::typed: break;
    }
    return nullptr;
}

// Stores v as the value of field k, named name, and shows what the store
// keeps (which cuts a value too long for it).  A key the store does not
// hold (or a unit without a topic) would not keep the value, so nothing is
// stored and the column goes on showing "n/a": the screen never shows a
// value that Save would not write.
//
// A value equal to the one the field shows is no edit (a pick list opens on
// it, so Enter, Enter only looks): the store is not handed it, so nothing
// becomes unsaved and a key rules.ini lacks is not added by Save.
void editor::store_field(int topic, int k, const char* name, const char* v) {
    if (data.seek_key(topic, name) < 0) return;  // no such topic or key
    if (std::string_view(v) == data2_menu.get_menu_text(k)) return;
    data.changekey(topic, name, v);
    tell_unsaved();
    journal_later();
    // Blank the whole column first: the new text may be shorter than the old.
    data2_menu.erase();
    data2_menu.assign(k, data.getkey(topic, name));
    data2_menu.display();
}

// A pick list opens on the value field k shows when it holds that text
// exactly (scrolled into view as a move there would), else where it was
// last left.
void editor::open_on_value(menu& list, int k) {
    const std::string_view shown = data2_menu.get_menu_text(k);
    for (int e = 1; e <= list.num; ++e) {
        if (shown == list.get_menu_text(e)) {
            list.move_selection(e);
            return;
        }
    }
}

// ---- the editor proper ----------------------------------------------------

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
        add_notice("rules.ini is read-only: Save will not write it");
    }
    add_folder_notices(rules_missing);

    for (int k = 1; k <= count_of(main_texts); ++k) main_menu.assign(k, main_texts[k - 1]);
    tie(data, structure_category, build, pbuild);
    tie(data, infantry_category, infantry, pinfantry);
    tie(data, aircraft_category, aircrafts, paircrafts);
    tie(data, vehicle_category, vheicals, pvheicals);
    tie(data, marine_category, sea, psea);
    for (int k = 1; k <= count_of(armor_texts); ++k) armor.assign(k, armor_texts[k - 1]);
    for (int k = 1; k <= count_of(owner_texts); ++k) owner.assign(k, owner_texts[k - 1]);
    for (int k = 1; k <= count_of(wepon_texts); ++k) wepon.assign(k, wepon_texts[k - 1]);
}

void editor::build_menu() { category_loop(build, pbuild); }
void editor::infantry_menu() { category_loop(infantry, pinfantry); }
void editor::aircrafts_menu() { category_loop(aircrafts, paircrafts); }
void editor::vheicals_menu() { category_loop(vheicals, pvheicals); }
void editor::sea_menu() { category_loop(sea, psea); }

int editor::chose(menu& chose_menu) {
    chose_menu.display();
    key k = read_key_on(chose_menu);
    for (; k != key::enter && k != key::esc; k = read_key_on(chose_menu)) {
        move_bar(chose_menu, k);
    }
    chose_menu.erase();
    return k == key::enter ? chose_menu.selected() : -1;
}

void editor::data_proc(info& pdata, int unit_num) {
    if (pdata.unit_menu == nullptr || unit_num < 1 || unit_num > info::max_units) return;

    ccbuf.textbackground(black);
    ccbuf.textcolor(white);
    ccbuf.gotoxy(list_col, title_row);
    ccout << pdata.unit_menu->get_menu_text(unit_num);

    // A kept row beyond this unit's last field comes back to the last field
    // (the widget does that when the count shrinks), in both columns alike.
    data_menu.change_number(pdata.menu_num);
    data2_menu.change_number(pdata.menu_num);

    const int topic = pdata.ini_number[unit_num - 1];
    for (int k = 1; k <= pdata.menu_num; ++k) {
        const char* const name = pdata.build_data[k - 1].name;
        data_menu.assign(k, name);
        data2_menu.assign(k, data.getkey(topic, name));
    }
    data_menu.display();
    data2_menu.display();

    for (key ch = read_key_on(data_menu); ch != key::esc; ch = read_key_on(data_menu)) {
        // The value column's bar follows the names'.
        if (move_bar(data_menu, ch)) {
            data2_menu.select(data_menu.selected());
        } else if (ch == key::enter) {
            const int k = data_menu.selected();
            const field& f = pdata.build_data[k - 1];
            if (menu* const list = pick_list(f.input)) {
                open_on_value(*list, k);
                const int chosen = chose(*list);
                if (chosen != -1) store_field(topic, k, f.name, list->get_menu_text(chosen));
            } else {
                // 0-based: field k's row, one column right of the pick lists.
                const typed_number typed = edit(first_row + k - 2, pick_col);
                // Enter with no digits (none typed, or all erased) keeps the
                // value, as Esc does: an empty number would go into the
                // game's rules as a unit without a cost or a speed.
                if (typed.status == 1 && !typed.text().empty()) store_field(topic, k, f.name, typed.digits);
            }
        }
    }
    clrscr();
    pdata.unit_menu->display();
}

bool editor::enter_on(main_entry e) {
    if (e == main_entry::exit) return may_quit();
    if (e == main_entry::load_default) {
        load_default();  // asks over the main menu first
        return false;
    }
    clrscr();
    switch (e) {
        case main_entry::structures: build_menu(); break;
        case main_entry::infantry: infantry_menu(); break;
        case main_entry::air_crafts: aircrafts_menu(); break;
        case main_entry::vehicles: vheicals_menu(); break;
        case main_entry::marine_vehicles: sea_menu(); break;
        case main_entry::save: save(); break;
        case main_entry::load_default:
        case main_entry::exit: break;  // taken above, over the main menu
    }
    return false;
}

void editor::run() {
    clrscr();
    init();
    main_menu.display();
    draw_title();
    recover();
    show_notices();
    for (bool done = false; !done;) {
        draw_title();
        const key k = read_key_on(main_menu);
        hide_notices();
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

// ---- the line editor ------------------------------------------------------

void go(int x, int y) { set_cursor(x, y); }

typed_number edit(int nx, int ny) {
    // A fixed buffer: the editor needs no memory of its own while it runs,
    // so opening a field cannot fail.
    typed_number result{};
    textbackground(black);
    textcolor(white);
    go(nx, ny);
    putch('?');
    int count = 0;
    // The first key is judged only as a digit or Backspace, so an Enter or
    // Esc still held from opening the field does not close it at once.
    int ch = getch();
    for (;;) {
        go(nx, ny + count + 1);
        if (ch >= '0' && ch <= '9' && count < edit_max_digits) {
            putch(ch);
            result.digits[count++] = static_cast<char>(ch);
            result.digits[count] = '\0';
        } else if (ch == Bkspace && count > 0) {
            --count;
            go(nx, ny + count + 1);
            result.digits[count] = '\0';
            putch(' ');
        }
        ch = getch();
        if (ch == Enter || ch == Esc) break;
    }
    // Take prompt and digits off the screen by drawing them black on black.
    go(nx, ny);
    textcolor(black);
    putch('?');
    for (const char* p = result.digits; *p; ++p) putch(*p);
    textcolor(white);
    // The cursor showed where the next digit would go; with the prompt gone
    // it would only blink beside the values.
    hide_cursor();
    result.status = ch == Esc ? -1 : 1;
    return result;
}
