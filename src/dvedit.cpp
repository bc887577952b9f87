#include "dvedit.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "builtin_template.h"
#include "console.h"

// Static construction order matters: the console stream is set up first (in
// the console module), then the store, then the menus in this order.
ini data("def.ini");
menu main_menu(8, 10, 3, 18);
menu build(34, 10, 3, 18);
menu infantry(11, 10, 3, 18);
menu aircrafts(7, 10, 3, 18);
menu vheicals(14, 10, 3, 18);
menu sea(5, 10, 3, 18);
menu data_menu(9, 10, 3, 18);
menu data2_menu(9, 30, 3, 18);
menu armor(5, 50, 3, 18);
menu owner(3, 50, 5, 18);
menu wepon(34, 50, 5, 18);
info pbuild, pinfantry, paircrafts, pvheicals, psea;

namespace {

// ---- the unit catalogue ---------------------------------------------------
// The editor does not discover units in the rules file: it carries them.
// Each unit stands under its topic name in the INI files and is listed under
// its label.

struct unit_def {
    const char* topic;
    const char* label;
};

constexpr unit_def structure_units[34] = {
    {"IRON", "iron curtain"},
    {"FCOM", "Foreword command center"},
    {"ATEK", "advanced tech center"},
    {"PDOX", "paradox device?"},
    {"WEAP", "weapons factory"},
    {"SYRD", "ship yard"},
    {"SPEN", "sub pen"},
    {"PBOX", "pill box"},
    {"HBOX", "camouflaged pill box"},
    {"TSLA", "tesla coil"},
    {"GUN", "gun turret"},
    {"AGUN", "anti aircraft gun"},
    {"FTUR", "flame tower"},
    {"FACT", "construction yard"},
    {"PROC", "refinery"},
    {"SILO", "storage silo"},
    {"HPAD", "helipad"},
    {"DOME", "radar dome"},
    {"GAP", "gap generator"},
    {"SAM", "sam sites"},
    {"MSLO", "missile silo"},
    {"AFLD", "air field"},
    {"POWR", "power plant"},
    {"APWR", "advanced power plant"},
    {"STEK", "soviet tech center"},
    {"HOSP", "hospital"},
    {"BIO", "biological research laboratory"},
    {"BARR", "Soviet barracks"},
    {"TENT", "allied barracks"},
    {"KENN", "dog kennel"},
    {"FIX", "service depot"},
    {"SBAG", "sand bag barrier"},
    {"BRIK", "concrete wall"},
    {"FENC", "barbed wire"},
};

constexpr unit_def infantry_units[11] = {
    {"DOG", "attack dog"},   {"E1", "miniguner"},        {"E2", "grenadier"},
    {"E3", "rocket infantry"}, {"E4", "flamer"},         {"E6", "engineer"},
    {"SPY", "spy"},          {"THF", "thief"},           {"E7", "Tanya"},
    {"MEDI", "field medic"}, {"GNRL", "field marshal"},
};

constexpr unit_def aircraft_units[7] = {
    {"BADR", "badger airplane (paratroopers/parabombs)"},
    {"U2", "spy plane"},
    {"MIG", "MIG fighter"},
    {"YAK", "YAK fighter"},
    {"TRAN", "transport helicopter"},
    {"HELI", "long bow attack helicopter"},
    {"HIND", "hind attack helicopter"},
};

constexpr unit_def vehicle_units[14] = {
    {"V2RL", "V2 rocket launcher"},
    {"1TNK", "Light tank"},
    {"2TNK", "Medium tank"},
    {"3TNK", "heavy tank"},
    {"4TNK", "Mammoth"},
    {"MRJ", "Mobile Radar Jummer"},
    {"MGG", "Mobile Gap Generator"},
    {"ARTY", "Artillery"},
    {"HARV", "harvester"},
    {"MCV", "Mobile Construction Yard"},
    {"JEEP", "jeep"},
    {"APC", "Armored Personal Carrier"},
    {"MNLY", "mine layer"},
    {"TRUK", "convoy truck"},
};

constexpr unit_def marine_units[5] = {
    {"SS", "Submarine"}, {"DD", "Destroyer"}, {"CA", "cruiser"},
    {"LST", "transporter"}, {"PT", "gun boat"},
};

// Field names, which are also the key names in each unit's topic.
constexpr const char* structure_fields[11] = {"Armor",    "Cost",      "Owner",    "Primary",
                                              "Secondary", "Sight",    "Strength", "TechLevel",
                                              "Adjacent",  "Power",    "Storage"};
constexpr const char* unit_fields[9] = {"Armor", "Cost",     "Owner",     "Primary", "Secondary",
                                        "Sight", "Strength", "TechLevel", "Speed"};
constexpr const char* marine_fields[7] = {"Armor",    "Cost",      "Owner", "Sight",
                                          "Strength", "TechLevel", "Speed"};

struct category_def {
    menu* list;
    info* record;
    const unit_def* units;
    int unit_count;
    const char* const* fields;
    int field_count;
};

// In the order of the main menu, which is also the order init builds them.
const category_def categories[5] = {
    {&build, &pbuild, structure_units, 34, structure_fields, 11},
    {&infantry, &pinfantry, infantry_units, 11, unit_fields, 9},
    {&aircrafts, &paircrafts, aircraft_units, 7, unit_fields, 9},
    {&vheicals, &pvheicals, vehicle_units, 14, unit_fields, 9},
    {&sea, &psea, marine_units, 5, marine_fields, 7},
};

constexpr const char* armor_texts[5] = {"none", "wood", "light", "heavy", "concrete"};
constexpr const char* owner_texts[3] = {"soviet,allies", "soviet", "allies"};
constexpr const char* wepon_texts[34] = {
    "Colt45",   "ZSU-23",    "Vulcan",      "Maverick", "Camera",    "FireballLauncher",
    "Flamer",   "Sniper",    "ChainGun",    "Pistol",   "M1Carbine", "Dragon",
    "Hellfire", "Grenade",   "75mm",        "90mm",     "105mm",     "120mm",
    "TurretGun", "MammothTusk", "155mm",    "M60mg",    "Napalm",    "TeslaZap",
    "Nike",     "8Inch",     "Stinger",     "TorpedoTube", "2Inch",  "DepthCharge",
    "ParaBomb", "DogJaw",    "Heal",        "SCUD"};

const char* const main_texts[8] = {"Structures", "Infantry",    "Air-Crafts", "Vehicles",
                                   "Marine Vehicles", "Save", "Load Defult", "Exit"};

// Copies at most cap - 1 characters and always terminates.
void copy_text(char* dst, std::size_t cap, const char* src) {
    const std::size_t n = strnlen(src, cap - 1);
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

std::string_view builtin_template() {
    return {reinterpret_cast<const char*>(builtin_template_bytes), builtin_template_size};
}

// ---- one-line notices about the files, on the bottom rows ------------------
// They stay until the next key, so the user sees why fields read "n/a" or
// where Save will write, without a message screen in the way.

constexpr int notice_cap = screen_cols + 1;
constexpr int max_notices = 2;
char notices[max_notices][notice_cap];
int notice_count = 0;
bool notices_shown = false;

void add_notice(const char* text) {
    if (notice_count == max_notices) return;
    copy_text(notices[notice_count++], notice_cap, text);
}

// Notice 0 stands on row 25, a second one on the row above it.
void show_notices() {
    if (notice_count == 0) return;
    ccbuf.textbackground(black);
    ccbuf.textcolor(white);
    for (int i = 0; i < notice_count; ++i) {
        ccbuf.gotoxy(1, screen_rows - i);
        ccout << notices[i];
    }
    notices_shown = true;
}

// Blanks the notices and forgets them, leaving the colours as they were so
// the caller's next output looks as it would have without them.
void hide_notices() {
    if (notices_shown) {
        const int fg = console().fg, bg = console().bg;
        ccbuf.textbackground(black);
        ccbuf.textcolor(black);
        for (int i = 0; i < notice_count; ++i) {
            ccbuf.gotoxy(1, screen_rows - i);
            for (const char* p = notices[i]; *p; ++p) ccout << ' ';
        }
        ccbuf.textcolor(fg);
        ccbuf.textbackground(bg);
    }
    notice_count = 0;
    notices_shown = false;
}

// The line for a file that is there but could not be read.
void add_read_failure(const char* file, int err) {
    char line[notice_cap];
    std::snprintf(line, sizeof line, "Not loaded: %s: %s", file, std::strerror(err));
    add_notice(line);
}

// ---- the main loop's helpers -------------------------------------------------

void draw_title() {
    ccbuf.textbackground(black);
    ccbuf.textcolor(red);
    ccbuf.gotoxy(10, 1);
    ccout << "Dravenhol Editor by Meldo Kastu     V.1b";
}

// A status line on the cleared screen, in the colours last set (the
// title's), until one key byte is read.  Pending notices show with it.
void status(const char* text) {
    ccbuf.gotoxy(10, 3);
    ccout << text;
    show_notices();
    getch();
    hide_notices();
    clrscr();
    main_menu.display();
}

void save() {
    data.assign("rules.ini");
    if (data.write_file(app)) {
        status("Saved");
        return;
    }
    char line[80];
    std::snprintf(line, sizeof line, "Not saved: rules.ini: %s", std::strerror(data.error()));
    status(line);
}

void load_default() {
    data.assign("def.ini");
    bool ok = data.readkey();
    const int err = data.error();
    if (!ok && err == ENOENT) {
        data.readkey_text(builtin_template());
        add_notice("def.ini not found: using the built-in template");
        ok = true;
    }
    data.assign("rules.ini");
    if (ok) {
        status("Loaded");
        return;
    }
    char line[80];
    std::snprintf(line, sizeof line, "Not loaded: def.ini: %s", std::strerror(err));
    status(line);
}

template <menu& list, info& record>
void category_loop() {
    list.display();
    for (;;) {
        const signed char ch = static_cast<signed char>(getch());
        if (ch == Esc) break;
        if (ch == 0) {
            const int scan = getch();
            if (scan == Up) list.select(up);
            else if (scan == Down) list.select(down);
        } else if (ch == Enter) {
            const int choice = list.selected();
            clrscr();
            data_proc(record, choice);
        }
    }
    clrscr();
    main_menu.display();
}

// ---- the unit record editor's helpers -----------------------------------

// The pick list a field takes its value from, or none for a typed field.
// Decided by the field's name: the marine category has Sight and Strength
// where the others have their weapons, and those are typed.
menu* pick_list_for(const char* field) {
    if (std::strcmp(field, "Armor") == 0) return &armor;
    if (std::strcmp(field, "Owner") == 0) return &owner;
    if (std::strcmp(field, "Primary") == 0 || std::strcmp(field, "Secondary") == 0) return &wepon;
    return nullptr;
}

// Stores v as the value of field k and shows it.  A key the store does not
// hold (or a unit without a topic) would not keep the value, so nothing is
// stored and the column goes on showing "n/a": the screen never shows a
// value that Save would not write.
void commit(int topic, int k, const char* v) {
    char key_name[ini::name_cap];
    copy_text(key_name, sizeof key_name, data_menu.get_menu_text(k));
    if (topic < 0 || topic > data.topics_number || data.seek_key(topic, key_name) < 0) return;
    data.changekey(topic, key_name, v);
    // Blank the whole column first: the new text may be shorter than the old.
    data2_menu.colors(0, 0, 0);
    data2_menu.display();
    data2_menu.colors(0, 15, 1);
    data2_menu.assign(k, v);
    data2_menu.display();
}

}  // namespace

void reset_state() {
    data = ini("def.ini");
    main_menu = menu(8, 10, 3, 18);
    build = menu(34, 10, 3, 18);
    infantry = menu(11, 10, 3, 18);
    aircrafts = menu(7, 10, 3, 18);
    vheicals = menu(14, 10, 3, 18);
    sea = menu(5, 10, 3, 18);
    data_menu = menu(9, 10, 3, 18);
    data2_menu = menu(9, 30, 3, 18);
    armor = menu(5, 50, 3, 18);
    owner = menu(3, 50, 5, 18);
    wepon = menu(34, 50, 5, 18);
    pbuild = pinfantry = paircrafts = pvheicals = psea = info{};
    notice_count = 0;
    notices_shown = false;
    console_reset();
}

void init() {
    // The template: def.ini in the working directory, else the copy built in.
    if (!data.read_file()) {
        if (data.error() == ENOENT) {
            data.read_text(builtin_template());
            add_notice("def.ini not found: using the built-in template");
        } else {
            add_read_failure("def.ini", data.error());
        }
    }
    data.assign("rules.ini");
    if (!data.readkey()) {
        if (data.error() == ENOENT)
            add_notice("rules.ini not found: Save will create it");
        else
            add_read_failure("rules.ini", data.error());
    }

    for (int k = 1; k <= 8; ++k) main_menu.assign(k, main_texts[k - 1]);

    // Topic indices are looked up once, with both files loaded: nothing later
    // adds or removes topics, so they stay valid for the whole run.
    for (const category_def& c : categories) {
        for (int k = 1; k <= c.unit_count; ++k) {
            c.record->ini_number[k - 1] = data.seek_topic(c.units[k - 1].topic);
            c.list->assign(k, c.units[k - 1].label);
        }
    }
    for (const category_def& c : categories) {
        c.record->menu_num = static_cast<int16_t>(c.field_count);
        c.record->unit_menu = c.list;
        for (int f = 0; f < c.field_count; ++f)
            copy_text(c.record->build_data[f], sizeof c.record->build_data[f], c.fields[f]);
    }

    for (int k = 1; k <= 5; ++k) armor.assign(k, armor_texts[k - 1]);
    for (int k = 1; k <= 3; ++k) owner.assign(k, owner_texts[k - 1]);
    for (int k = 1; k <= 34; ++k) wepon.assign(k, wepon_texts[k - 1]);
}

void build_menu() { category_loop<build, pbuild>(); }
void infantry_menu() { category_loop<infantry, pinfantry>(); }
void aircrafts_menu() { category_loop<aircrafts, paircrafts>(); }
void vheicals_menu() { category_loop<vheicals, pvheicals>(); }
void sea_menu() { category_loop<sea, psea>(); }

int chose(menu& chose_menu) {
    chose_menu.display();
    int ch;
    for (;;) {
        ch = getch();
        if (ch == Enter || ch == Esc) break;
        if (ch == 0) {
            const int scan = getch();
            if (scan == Up) chose_menu.select(up);
            else if (scan == Down) chose_menu.select(down);
        }
    }
    chose_menu.colors(0, 0, 0);
    chose_menu.display();
    chose_menu.colors(0, 15, 1);
    return ch == Enter ? chose_menu.selected() : -1;
}

void data_proc(info& pdata, int unit_num) {
    constexpr int max_units = static_cast<int>(sizeof pdata.ini_number / sizeof pdata.ini_number[0]);
    if (pdata.unit_menu == nullptr || unit_num < 1 || unit_num > max_units) return;

    char unit_name[menu::text_cap];
    copy_text(unit_name, sizeof unit_name, pdata.unit_menu->get_menu_text(unit_num));
    ccbuf.textbackground(black);
    ccbuf.textcolor(white);
    ccbuf.gotoxy(10, 1);
    ccout << unit_name;

    // A kept row beyond this unit's last field comes back to the last field
    // (the widget does that when the count shrinks), in both columns alike.
    data_menu.change_number(pdata.menu_num);
    data2_menu.change_number(pdata.menu_num);

    const int topic = pdata.ini_number[unit_num - 1];
    char value[ini::value_cap];
    char* const value_p = value;
    for (int k = 1; k <= pdata.menu_num; ++k) {
        data_menu.assign(k, pdata.build_data[k - 1]);
        char key_name[ini::name_cap];
        copy_text(key_name, sizeof key_name, data_menu.get_menu_text(k));
        data.getkey(topic, key_name, &value_p);
        data2_menu.assign(k, value);
    }
    data_menu.display();
    data2_menu.display();

    int ch = getch();
    while (ch != Esc) {
        if (ch == 0) {
            const int scan = getch();
            if (scan == Up) {
                data_menu.select(up);
                data2_menu.select(up);
            } else if (scan == Down) {
                data_menu.select(down);
                data2_menu.select(down);
            }
        } else if (ch == Enter) {
            const int k = data_menu.selected();
            if (menu* const list = pick_list_for(data_menu.get_menu_text(k))) {
                const int chosen = chose(*list);
                if (chosen != -1) {
                    copy_text(value, sizeof value, list->get_menu_text(chosen));
                    commit(topic, k, value);
                }
            } else {
                // A fixed buffer: the editor needs no memory of its own
                // while it runs, so opening a field cannot fail.
                char typed[edit_max_digits + 1];
                char* typed_p = typed;
                if (edit(static_cast<char>(k + 1), 50, typed_p) == 1) commit(topic, k, typed);
            }
        }
        ch = getch();
    }
    clrscr();
    pdata.unit_menu->display();
}

void go(char x, char y) { set_cursor(x, y); }

int edit(char nx, char ny, char*& result) {
    textbackground(black);
    textcolor(white);
    go(nx, ny);
    putch('?');
    result[0] = '\0';
    int count = 0;
    // The first key is judged only as a digit or Backspace, so an Enter or
    // Esc still held from opening the field does not close it at once.
    int key = getch();
    for (;;) {
        go(nx, static_cast<char>(ny + count + 1));
        if (key >= '0' && key <= '9' && count < edit_max_digits) {
            putch(key);
            result[count] = static_cast<char>(key);
            result[count + 1] = '\0';
            ++count;
        } else if (key == Bkspace && count > 0) {
            --count;
            go(nx, static_cast<char>(ny + count + 1));
            result[count] = '\0';
            putch(' ');
        }
        key = getch();
        if (key == Enter || key == Esc) break;
    }
    // Take prompt and digits off the screen by drawing them black on black.
    go(nx, ny);
    textcolor(black);
    putch('?');
    for (const char* p = result; *p; ++p) putch(*p);
    textcolor(white);
    return key == Esc ? -1 : 1;
}

void run() {
    clrscr();
    init();
    main_menu.display();
    show_notices();
    signed char ch = 0;
    int exit = 0;
    while (ch != Esc && exit == 0) {
        draw_title();
        ch = static_cast<signed char>(getch());
        hide_notices();
        if (ch == 0) {
            ch = static_cast<signed char>(getch());
            if (ch == Up) main_menu.select(up);
            else if (ch == Down) main_menu.select(down);
        } else if (ch == Enter) {
            const int choice = main_menu.selected();
            clrscr();
            switch (choice) {
                case 1: build_menu(); break;
                case 2: infantry_menu(); break;
                case 3: aircrafts_menu(); break;
                case 4: vheicals_menu(); break;
                case 5: sea_menu(); break;
                case 6: save(); break;
                case 7: load_default(); break;
                case 8: exit = 1; break;
                default: break;
            }
        }
    }
}
