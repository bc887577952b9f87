#include "dvedit.h"

#include <cstring>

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
    console_reset();
}

namespace {

const char* const main_texts[8] = {"Structures", "Infantry",    "Air-Crafts", "Vehicles",
                                   "Marine Vehicles", "Save", "Load Defult", "Exit"};

void draw_title() {
    ccbuf.textbackground(black);
    ccbuf.textcolor(red);
    ccbuf.gotoxy(10, 1);
    ccout << "Dravenhol Editor by Meldo Kastu     V.1b";
}

// A status line on the cleared screen, in the colours last set (the
// title's), until one key byte is read.
void status(const char* text) {
    ccbuf.gotoxy(10, 3);
    ccout << text;
    getch();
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
    const bool ok = data.readkey();
    const int err = data.error();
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

}  // namespace

void init() {
    data.read_file();
    data.assign("rules.ini");
    data.readkey();
    for (int k = 1; k <= 8; ++k) main_menu.assign(k, main_texts[k - 1]);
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

// TODO(editor): the unit record editor; until then a unit just returns.
void data_proc(info& pdata, int) {
    clrscr();
    if (pdata.unit_menu) pdata.unit_menu->display();
}

void run() {
    clrscr();
    init();
    main_menu.display();
    signed char ch = 0;
    int exit = 0;
    while (ch != Esc && exit == 0) {
        draw_title();
        ch = static_cast<signed char>(getch());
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
