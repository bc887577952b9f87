// The editor application: its global objects, the main menu loop, the unit
// catalogue with its category loops and pick lists, the unit record editor
// and the numeric field line editor.
#pragma once

#include <cstdint>

#include "iniedit.h"
#include "menu.h"

struct info {
    int16_t ini_number[34];  // topic index of unit k at [k - 1], -1 if absent
    int16_t menu_num;        // fields shown for every unit of the category
    char build_data[12][12]; // field names, which are also the key names
    menu* unit_menu;         // the category's unit list
};

extern ini data;
extern menu main_menu, build, infantry, aircrafts, vheicals, sea, data_menu, data2_menu, armor,
    owner, wepon;
extern info pbuild, pinfantry, paircrafts, pvheicals, psea;

// The program proper: clears the screen, loads the files, runs the main
// menu until Exit or Escape.
void run();
// Every global object as static construction leaves it, for a fresh run.
void reset_state();

void init();
void build_menu();
void infantry_menu();
void aircrafts_menu();
void vheicals_menu();
void sea_menu();
int chose(menu& chose_menu);
void data_proc(info& pdata, int unit_num);

// The line editor takes no more digits than a stored value can hold, so what
// the value column shows is exactly what the store keeps and Save writes.
constexpr int edit_max_digits = ini::value_cap - 1;
// Reads up to edit_max_digits digits at row nx, column ny (0-based, row
// first); result must hold edit_max_digits + 1 bytes.  1 on Enter, -1 on Esc.
int edit(char nx, char ny, char*& result);
// The adapter's cursor: 0-based row x, column y.
void go(char x, char y);
