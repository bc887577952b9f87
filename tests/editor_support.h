// Shared ground for the editor's in-process tests: each scenario runs in a
// fresh temporary working directory, on a freshly built editor, with keys
// from a script and the screen read off the console grid.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "dvedit.h"
#include "scratch.h"
#include "screen.h"
#include "store_text.h"
#include "whole_file.h"

namespace editor_test {

using namespace test_screen;
using test_files::slurp;
using test_files::spit;

// Key bytes as the console delivers them.
inline const std::string UP("\0H", 2);
inline const std::string DOWN("\0P", 2);
inline const std::string PGUP("\0I", 2);
inline const std::string LEFT("\0K", 2);
inline const std::string ENTER = "\r";
inline const std::string ESC = "\x1b";
inline const std::string BKSP = "\b";

inline std::string times(int n, const std::string& key) {
    std::string s;
    for (int i = 0; i < n; ++i) s += key;
    return s;
}

// The keys that take entry e of the main menu with its bar on the first
// entry, where it stands at start.
inline std::string choose(main_entry e) { return times(static_cast<int>(e) - 1, DOWN) + ENTER; }

// A small template: one structure, one infantry unit, two ships, the second
// of which lacks its Speed key.
inline const char* const small_def =
    "; test template\n"
    "[TSLA]\n"
    "Armor=heavy\nCost=1500\nOwner=soviet\nPrimary=TeslaZap\nSecondary=TeslaZap\n"
    "Sight=8\nStrength=400\nTechLevel=7\nAdjacent=2\nPower=150\nStorage=0\n"
    "[E1]\n"
    "Armor=none\nCost=100\nOwner=soviet,allies\nPrimary=M1Carbine\nSecondary=M1Carbine\n"
    "Sight=4\nStrength=50\nTechLevel=1\nSpeed=4\n"
    "[SS]\n"
    "Armor=light\nCost=950\nOwner=soviet\nSight=6\nStrength=120\nTechLevel=5\nSpeed=6\n"
    "[DD]\n"
    "Armor=heavy\nCost=1000\nOwner=allies\nSight=7\nStrength=400\nTechLevel=7\n";

// The rules file gives tesla coil another cost; everything else stays default.
inline const char* const small_rules =
    "; test rules\r\n"
    "[General]\r\nSpeed=3\r\n"
    "[TSLA]\r\nCost=1200\r\nImage=tsla\r\n";

// What a store answers for a key, as the record editor would fetch it.
inline std::string value_of(const ini& store, const char* topic, const char* key) {
    return std::string(store.getkey(topic, key));
}

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_.emplace();
        dir_.emplace("dvedit-editor");
        ASSERT_TRUE(dir_->ok());
        fresh();
    }
    void TearDown() override {
        console_attach(nullptr);
        ed_.reset();
        dir_.reset();
        state_.reset();
    }

    // A newly built editor on a console in its power-on state, as the
    // program starts.
    void fresh() {
        ed_ = std::make_unique<editor>();
        console_reset();
    }
    editor& ed() { return *ed_; }

    std::string value_of(int topic, const char* key) {
        return std::string(ed().data.getkey(topic, key));
    }
    std::string value_of(const char* topic, const char* key) {
        return editor_test::value_of(ed().data, topic, key);
    }

    void small_files() {
        spit("def.ini", small_def);
        spit("rules.ini", small_rules);
    }

    // init with a key script that the scenario then runs through.
    void start(const std::string& keys) {
        console_script(keys);
        ed().init();
    }
    // Runs on a key script, as start() does, and records the screen at every
    // key read.
    static void record(const std::string& keys) {
        shots().clear();
        before_key() = nullptr;
        console_script(keys);
        console_attach(recording_reader);
    }
    // Opens a unit straight from its record, on a cleared screen as the
    // category loops do, with the keys recorded; the editor's first key read
    // is shot 0.
    void open(info& rec, int unit, const std::string& keys) {
        record(keys);
        clrscr();
        ed().data_proc(rec, unit);
    }
    // The name and value columns of a unit's row r as they look, and what
    // stands right of the values (the pick lists, the line editor).
    static std::string names(int r, const console_state& st = console()) {
        return visible(r, list_col, value_col - 1, st);
    }
    static std::string values(int r, const console_state& st = console()) {
        return visible(r, value_col, pick_col - 1, st);
    }
    static std::string right_of_values(int r, const console_state& st = console()) {
        return visible(r, pick_col, screen_cols, st);
    }
    // Screen at the n-th key read (0 = the first).
    static const console_state& shot(std::size_t n) {
        static console_state none{};
        EXPECT_LT(n, shots().size());
        return n < shots().size() ? shots()[n] : none;
    }
    // The screen at the key read that follows `keys`, the start of a
    // recorded script: the step the script reached once those keys were
    // taken (an extended key's two bytes are one read).
    static const console_state& shot_after(const std::string& keys) {
        std::size_t reads = 0;
        for (std::size_t i = 0; i < keys.size(); i += keys[i] == '\0' ? 2 : 1) ++reads;
        return shot(reads);
    }
    // Called with the key read's number before each recorded key read: lets a
    // scenario change the files while the program waits for a key.
    static std::function<void(std::size_t)>& before_key() {
        static std::function<void(std::size_t)> f;
        return f;
    }
    static std::vector<console_state>& shots() {
        static std::vector<console_state> s;
        return s;
    }

private:
    // Takes the screen, then the key from the console's own script reader:
    // it steps aside for the read, so a spent script answers Escape as
    // always.  An extended key's scan code is the second read of the two
    // script bytes the first read took.
    static int recording_reader(unsigned char out[2]) {
        if (before_key()) before_key()(shots().size());
        shots().push_back(console());
        const std::size_t left = console_script_left();
        console_attach(nullptr);
        out[0] = static_cast<unsigned char>(getch());
        const bool extended = console_script_left() + 2 == left;
        if (extended) out[1] = static_cast<unsigned char>(getch());
        console_attach(recording_reader);
        return extended ? 2 : 1;
    }

    std::optional<scratch_state> state_;
    std::optional<scratch_folder> dir_;
    std::unique_ptr<editor> ed_;
};

}  // namespace editor_test
