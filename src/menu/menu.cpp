#include "menu.h"

#include <algorithm>
#include <cassert>

#include "console.h"
#include "fixed_text.h"

namespace {
int clamp_count(int n) { return std::clamp(n, 1, menu::max_entries); }

// An entry number outside the table is the caller's bug: a test build stops
// there; a release build still neither reads nor writes outside the table.
bool entry_in_table(int number) {
    const bool in = number >= 1 && number <= menu::max_entries;
    assert(in && "menu entry number out of range");
    return in;
}
}  // namespace

menu::menu(int number, int px, int py, int max_y)
    : num(static_cast<int16_t>(clamp_count(number))),
      x(static_cast<int16_t>(px)),
      y(static_cast<int16_t>(py)),
      my(static_cast<int16_t>(std::max(max_y, 1))),
      back_color(0),
      text_color(15),
      select_color(1),
      selection(1),
      top(0),
      menu_text{} {}

const char* menu::get_menu_text(int number) const {
    if (!entry_in_table(number)) return "";
    return menu_text[number - 1];
}

void menu::change_number(int number) {
    num = static_cast<int16_t>(clamp_count(number));
    // Keep the selection on an entry that exists and the window inside the
    // list, so nothing beyond the last entry is ever drawn or chosen.
    if (selection > num) selection = num;
    const int max_top = std::max(0, num - my);
    if (top > max_top) top = static_cast<int16_t>(max_top);
    if (selection <= top) top = static_cast<int16_t>(selection - 1);
    if (selection > top + my) top = static_cast<int16_t>(selection - my);
}

void menu::assign(int number, const char* text) {
    if (text != nullptr) assign(number, std::string_view(text));
}

void menu::assign(int number, std::string_view text) {
    if (!entry_in_table(number)) return;
    copy_cut(menu_text[number - 1], text);
}

void menu::colors(int bk, int textc, int sc) {
    back_color = static_cast<int16_t>(bk);
    text_color = static_cast<int16_t>(textc);
    select_color = static_cast<int16_t>(sc);
}

void menu::display() const { draw(text_color, back_color, select_color); }

void menu::erase() const { draw(black, black, black); }

void menu::draw(int textc, int bk, int sc) const {
    ccbuf.textcolor(textc);
    ccbuf.textbackground(bk);
    const int rows = std::min(num, my);
    for (int i = 0; i < rows; ++i) {
        ccbuf.gotoxy(x, y + i);
        if (top + i == selection - 1) {
            ccbuf.textbackground(sc);
            ccout << menu_text[top + i];
            ccbuf.textbackground(bk);
        } else {
            ccout << menu_text[top + i];
        }
    }
}

void menu::select(int s) {
    // Only the entries the menu has can be chosen.
    assert(s >= 1 && s <= num && "menu entry number out of range");
    if (s < 1 || s > num) return;
    erase();
    move_selection(s);
    display();
}

void menu::move_selection(int s) {
    if (s < 1 || s > num) return;
    if (s < top + 1)
        top = static_cast<int16_t>(s - 1);
    else if (s > top + my)
        top = static_cast<int16_t>(s - my);
    selection = static_cast<int16_t>(s);
}

void menu::select(direction dirct) {
    if (dirct == up)
        select(selection == 1 ? num : selection - 1);
    else if (dirct == down)
        select(selection == num ? 1 : selection + 1);
}

int menu::selected() const { return selection; }
