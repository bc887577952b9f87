// The unit catalogue.  The editor does not discover units in the rules
// file: it carries them, five categories of units under their topic names
// and labels, the fields each kind of unit shows, the texts of the pick
// lists, and the template for a game folder without def.ini.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

class ini;
class menu;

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

// A unit: its topic in the INI files and its label in the list.
struct unit_def {
    const char* topic;
    const char* label;
};

struct category_def {
    const unit_def* units;
    int unit_count;
    const field* fields;
    int field_count;
};

extern const category_def structure_category, infantry_category, aircraft_category, vehicle_category,
    marine_category;

// The pick lists' texts, in the order they are listed.
extern const std::span<const char* const> armor_texts, owner_texts, wepon_texts;

// Ties a category's units to their topics in `store` and fills its list and
// record.
void tie(const ini& store, const category_def& c, menu& list, info& record);

// The template def.ini as it was when the program was built.
std::string_view builtin_template();
