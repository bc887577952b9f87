// Shared ground for the editor's in-process tests: each scenario runs in a
// fresh temporary working directory, from a freshly constructed program
// state, with keys from a script and the screen read off the console grid.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "console.h"
#include "dvedit.h"

namespace editor_test {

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

// What the store answers for a key, as the record editor would fetch it.
inline std::string value_of(int topic, const char* key) {
    char buf[ini::value_cap];
    char* p = buf;
    data.getkey(topic, key, &p);
    return buf;
}
inline std::string value_of(const char* topic, const char* key) {
    return value_of(data.seek_topic(topic), key);
}

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        old_cwd_ = std::filesystem::current_path();
#ifdef _WIN32
        // No mkdtemp: a random name, made only if nothing has it yet.
        std::random_device rd;
        std::error_code ec;
        for (int tries = 0;; ++tries) {
            ASSERT_LT(tries, 100);
            dir_ = std::filesystem::temp_directory_path() / ("dvedit-editor-" + std::to_string(rd()));
            if (std::filesystem::create_directory(dir_, ec)) break;
        }
#else
        std::string tmpl = (std::filesystem::temp_directory_path() / "dvedit-editor-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
#endif
        std::filesystem::current_path(dir_);
        reset_state();
    }
    void TearDown() override {
        console_attach(nullptr);
        std::filesystem::current_path(old_cwd_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    static void write(const char* name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
    static std::string read(const char* name) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void small_files() {
        write("def.ini", small_def);
        write("rules.ini", small_rules);
    }

    // init with a key script that the scenario then runs through.
    static void start(const std::string& keys) {
        console_script(keys);
        init();
    }
    // The same, but a copy of the screen is taken before every key read, so
    // a scenario can look at what was shown while the program waited.
    static void start_recording(const std::string& keys) {
        record(keys);
        init();
    }
    static void record(const std::string& keys) {
        recorded_keys() = keys;
        recorded_pos() = 0;
        shots().clear();
        before_key() = nullptr;
        console_attach(recording_reader);
    }
    // Screen at the n-th key read (0 = the first).
    static const console_state& shot(std::size_t n) {
        static console_state none{};
        EXPECT_LT(n, shots().size());
        return n < shots().size() ? shots()[n] : none;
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

    static const cell& at(int x, int y, const console_state& st = console()) {
        return st.grid[y - 1][x - 1];
    }

    // Row text as stored in the grid, trailing blanks dropped.
    static std::string row(int r, const console_state& st = console()) {
        std::string s;
        for (int c = 1; c <= screen_cols; ++c) s += static_cast<char>(at(c, r, st).ch);
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    // Columns from..to (1-based, inclusive) as they look: a cell drawn in its
    // own background shows as a blank.  Trailing blanks dropped.
    static std::string visible(int r, int from = 1, int to = screen_cols,
                               const console_state& st = console()) {
        std::string s;
        for (int c = from; c <= to; ++c) {
            const cell& k = at(c, r, st);
            s += k.fg == k.bg ? ' ' : static_cast<char>(k.ch);
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        return s;
    }
    static std::string visible(int r, const console_state& st) {
        return visible(r, 1, screen_cols, st);
    }
    // The rows whose cell at column x lies on the blue bar.
    static std::string bar_rows(int x, const console_state& st = console()) {
        std::string s;
        for (int r = 1; r <= screen_rows; ++r)
            if (at(x, r, st).bg == blue) s += std::to_string(r) + " ";
        return s;
    }


private:
    static std::string& recorded_keys() {
        static std::string k;
        return k;
    }
    static std::size_t& recorded_pos() {
        static std::size_t p = 0;
        return p;
    }
    // Like the console's own script end: once the keys run out, Escape.
    static int recording_reader(unsigned char out[2]) {
        if (before_key()) before_key()(shots().size());
        shots().push_back(console());
        const std::string& k = recorded_keys();
        std::size_t& p = recorded_pos();
        if (p >= k.size()) {
            out[0] = Esc;
            return 1;
        }
        out[0] = static_cast<unsigned char>(k[p++]);
        if (out[0] == 0 && p < k.size()) {
            out[1] = static_cast<unsigned char>(k[p++]);
            return 2;
        }
        return 1;
    }

    std::filesystem::path old_cwd_;
    std::filesystem::path dir_;
};

}  // namespace editor_test
