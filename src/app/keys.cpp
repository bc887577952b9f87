/*
 * Folds raw console key bytes into the few keys the menus and questions act on.
 */
#include "keys.h"

#include "console.h"
#include "menu.h"

key read_key() {
    const int ch = getch();
    if (ch == 0) {
        // Taken even for keys that end as other; left unread, the scan code would pass for the
        // next key.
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
    // Row is 1-based: y 3, entry 20, top 2 give 20.
    rest_cursor(focus.x, focus.y + focus.selected() - 1 - focus.top);
    return read_key();
}

bool move_bar(menu& list, key k) {
    if (k == key::up) list.select(up);
    else if (k == key::down) list.select(down);
    else return false;
    return true;
}
