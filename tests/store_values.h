// The store's values as the INI text's merge takes them, built from the
// store's public tables, for tests that merge in memory what a Save would
// write.
#pragma once

#include <deque>
#include <vector>

#include "iniedit.h"
#include "initext.h"

class store_values {
public:
    // A key is the user's as the store says (set_by_user), or with
    // `edits_alone` only when edited.
    explicit store_values(const ini& s, bool edits_alone = false) {
        for (const auto& t : s.topics()) {
            keys.emplace_back();
            for (const auto& k : t.keys())
                keys.back().push_back({k.name, k.value, edits_alone ? k.changed : s.set_by_user(k), k.changed});
            topics.push_back({t.name, keys.back()});
        }
    }
    ini_text::merge_values merge() const { return {topics, ini::value_cap - 1}; }

private:
    std::deque<std::vector<ini_text::held_key>> keys;  // a deque: the topics' spans stay put
    std::vector<ini_text::held_topic> topics;
};
