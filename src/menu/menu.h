// A vertical list of up to 50 texts drawn at a fixed place, one of them on a
// coloured bar, in a window of at most my rows that scrolls to follow the
// selection.  It draws only; its users read the keys.
#pragma once

#include <cstdint>
#include <string_view>

enum direction { up = 0, down = 1 };

class menu {
public:
    // Fixed sizes, so a menu holds its texts without memory of its own and
    // filling one cannot fail: 50 entries hold the longest list the editor
    // shows (34) with room to spare, and 44 characters keep a text drawn at
    // the value column (30) inside the 80-column row, however long the value
    // in rules.ini is.
    static constexpr int max_entries = 50;
    static constexpr int text_cap = 45;  // 44 characters and the terminator

    int16_t num;
    int16_t x;
    int16_t y;
    int16_t my;
    int16_t back_color;
    int16_t text_color;
    int16_t select_color;
    int16_t selection;
    int16_t top;
    char menu_text[max_entries][text_cap];

    menu(int number, int px, int py, int max_y);

    const char* get_menu_text(int number) const;
    void change_number(int number);
    void assign(int number, const char* text);
    void assign(int number, std::string_view text);
    void colors(int bk, int textc, int sc);
    void display() const;
    // Draws the menu black on black, which takes it off the screen; its
    // own colours stay for the next display.
    void erase() const;
    void select(int s);
    void select(direction dirct);
    // Makes entry s the selected one, the window scrolled as select(s)
    // scrolls it, and draws nothing.
    void move_selection(int s);
    int selected() const;

private:
    void draw(int textc, int bk, int sc) const;
};
