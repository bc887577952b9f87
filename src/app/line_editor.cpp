#include "line_editor.h"

#include "console.h"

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
