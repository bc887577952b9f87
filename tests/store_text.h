// The whole INI store as one line of text, for tests to compare stores and
// to show what one holds: "[T] k=v k2=v2 [U]", topics and keys in the
// store's order.
#pragma once

#include <string>

#include "iniedit.h"

inline std::string store_text(const ini& s) {
    std::string out;
    for (const auto& t : s.topics()) {
        if (!out.empty()) out += ' ';
        out += '[' + std::string(t.name) + ']';
        for (const auto& k : t.keys()) out += ' ' + std::string(k.name) + '=' + k.value;
    }
    return out;
}
