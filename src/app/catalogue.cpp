/*
 * Holds the fixed tables of units, fields and pick list texts, and links them to the store and the
 * menus. Each unit table is joined to a field table by category(), which takes both lengths from
 * the arrays, so no count is kept by hand. The editor sizes its menus from these counts when it is
 * constructed; later tie() walks one category and gives list entry, label and topic index the same
 * position. The built-in template is handed out from here as a view for a folder without def.ini.
 */
#include "catalogue.h"

#include <cstddef>

#include "builtin_template.h"
#include "iniedit.h"
#include "menu.h"

namespace {

// Table order is list order. These 34 units fill info::max_units exactly, so one more needs that
// limit raised as well.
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
// Shared by infantry, aircraft and vehicles: a field added here appears in all three categories.
constexpr field unit_fields[] = {
    {"Armor", armour_list}, {"Cost", typed},     {"Owner", owner_list}, {"Primary", weapon_list},
    {"Secondary", weapon_list}, {"Sight", typed}, {"Strength", typed},  {"TechLevel", typed},
    {"Speed", typed}};
constexpr field marine_fields[] = {{"Armor", armour_list}, {"Cost", typed},     {"Owner", owner_list},
                                   {"Sight", typed},       {"Strength", typed}, {"TechLevel", typed},
                                   {"Speed", typed}};

// Taking the arrays by reference lets the compiler deduce U and F; as plain pointers they would
// lose their lengths.
template <std::size_t U, std::size_t F>
constexpr category_def category(const unit_def (&units)[U], const field (&fields)[F]) {
    // tie() writes into the record's fixed arrays without checking bounds, so a table that is too
    // long has to stop the build here.
    static_assert(U <= info::max_units && F <= info::max_fields, "a category outgrows its record");
    return {units, static_cast<int>(U), fields, static_cast<int>(F)};
}

constexpr const char* armor_table[] = {"none", "wood", "light", "heavy", "concrete"};
// The first entry is one text with a comma in it, so this list has three choices, not four.
constexpr const char* owner_table[] = {"soviet,allies", "soviet", "allies"};
constexpr const char* wepon_table[] = {
    "Colt45",   "ZSU-23",    "Vulcan",      "Maverick", "Camera",    "FireballLauncher",
    "Flamer",   "Sniper",    "ChainGun",    "Pistol",   "M1Carbine", "Dragon",
    "Hellfire", "Grenade",   "75mm",        "90mm",     "105mm",     "120mm",
    "TurretGun", "MammothTusk", "155mm",    "M60mg",    "Napalm",    "TeslaZap",
    "Nike",     "8Inch",     "Stinger",     "TorpedoTube", "2Inch",  "DepthCharge",
    "ParaBomb", "DogJaw",    "Heal",        "SCUD"};

}  // namespace

// The extern declarations in catalogue.h give these constants external linkage; without that
// include, constexpr would keep them private to this source file.
constexpr category_def structure_category = category(structure_units, structure_fields);
constexpr category_def infantry_category = category(infantry_units, unit_fields);
constexpr category_def aircraft_category = category(aircraft_units, unit_fields);
constexpr category_def vehicle_category = category(vehicle_units, unit_fields);
constexpr category_def marine_category = category(marine_units, marine_fields);

constexpr std::span<const char* const> armor_texts = armor_table;
constexpr std::span<const char* const> owner_texts = owner_table;
constexpr std::span<const char* const> wepon_texts = wepon_table;

// Topic indices are looked up once, with both files loaded: nothing later
// adds or removes topics, so they stay valid for the whole run.
void tie(const ini& store, const category_def& c, menu& list, info& record) {
    // List entries count from 1 and the arrays from 0: for the marine units, k = 3 stores the
    // index of topic CA in ini_number[2] and labels entry 3 "cruiser". Slots past unit_count are
    // not written, so a reader must stop at the category's count.
    for (int k = 1; k <= c.unit_count; ++k) {
        record.ini_number[k - 1] = store.seek_topic(c.units[k - 1].topic);
        list.assign(k, c.units[k - 1].label);
    }
    record.menu_num = static_cast<int16_t>(c.field_count);
    // The record keeps only the address, so the list must outlive it and stay in place.
    record.unit_menu = &list;
    for (int f = 0; f < c.field_count; ++f) record.build_data[f] = c.fields[f];
}

std::string_view builtin_template() {
    // The view copies nothing and carries its length explicitly, so the bytes need no terminating
    // zero.
    return {reinterpret_cast<const char*>(builtin_template_bytes), builtin_template_size};
}
