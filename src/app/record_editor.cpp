// The unit record editor: one unit's field names and values side by side,
// Enter changing the field under the bar from a pick list or the line
// editor.
#include <string_view>

#include "console.h"
#include "dvedit.h"
#include "line_editor.h"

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
