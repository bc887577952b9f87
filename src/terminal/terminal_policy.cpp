#include "terminal_policy.h"

#include <algorithm>

pc_key function_key(int n) {
    return static_cast<pc_key>(static_cast<int>(pc_key::f1) + std::clamp(n, 1, 10) - 1);
}

int character_key_bytes(unsigned code, unsigned char out[2]) {
    if (code == 0 || code > 255) return 0;
    out[0] = static_cast<unsigned char>(code);
    return 1;
}

const char* too_small_notice::text(screen_word w, bool unsaved) const {
    const bool window = w == screen_word::window;
    if (!unsaved) return window ? "dvedit needs an 80x24 window (Esc quits)" : "dvedit needs an 80x24 terminal (Esc quits)";
    if (armed_)
        return window ? "dvedit needs an 80x24 window (unsaved changes: Esc again quits without saving)"
                      : "dvedit needs an 80x24 terminal (unsaved changes: Esc again quits without saving)";
    return window ? "dvedit needs an 80x24 window (unsaved changes: Esc twice quits without saving)"
                  : "dvedit needs an 80x24 terminal (unsaved changes: Esc twice quits without saving)";
}

blind_key too_small_notice::key(const unsigned char bytes[2], int n, bool unsaved) {
    const bool esc = n == 1 && bytes[0] == Esc;
    if (!esc) {
        armed_ = false;
        return blind_key::drop;
    }
    if (!unsaved || armed_) return blind_key::quit;
    armed_ = true;
    return blind_key::arm;
}
