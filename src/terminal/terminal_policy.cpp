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

blind_key key_while_too_small(const unsigned char bytes[2], int n) {
    return n == 1 && bytes[0] == Esc ? blind_key::quit : blind_key::drop;
}
