// Helpers shared by the INI store tests on both platforms: a scratch
// directory to work in, whole-file reads and writes, a loaded store and the
// check of the state a replace reports.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "iniedit.h"
#include "wholefile.h"
#include "scratch.h"
#include "store_text.h"
#include "whole_file.h"

namespace ini_test {

// A fresh folder to work in (the store's file names are relative); the
// store's tests cannot go on without one.
class scratch_dir : public scratch_folder {
public:
    scratch_dir() : scratch_folder("dvedit-ini") {
        if (!ok()) std::abort();
    }
};

// A store loaded from def.ini and rules.ini in the current folder, with one
// edit waiting to be saved.
inline void load_edited(ini& s) {
    s.assign("def.ini");
    s.read_file();
    s.assign("rules.ini");
    s.readkey();
    s.changekey("TSLA", "Cost", "900");
}

// Whole-file reads and writes, under the names the store's tests use.
using test_files::slurp;
using test_files::spit;

// The rules.ini of the tests of two Saves at once, and a store that read
// it with its Power edited (the other Save edits Cost).
inline const std::string two_keys = "[TSLA]\r\nCost=1000\r\nPower=-100\r\n; other\r\n";

inline void load_power_edited(ini& s) {
    spit("def.ini", "[TSLA]\nCost=1500\nPower=0\n");
    spit("rules.ini", two_keys);
    s.assign("def.ini");
    s.read_file();
    s.assign("rules.ini");
    s.readkey();
    s.changekey("TSLA", "Power", "-200");
}

// The file layer's fault seam set for one scope and cleared at its end,
// however the scope is left: a failed ASSERT leaves no fault armed for the
// tests after it.
class fault_seam {
public:
    explicit fault_seam(int (*fault)(replace_step)) { replace_fault = fault; }
    ~fault_seam() { replace_fault = nullptr; }
    fault_seam(const fault_seam&) = delete;
    fault_seam& operator=(const fault_seam&) = delete;
};

// What `call` gives, with the fault seam set to `fault` for the call alone.
template <class Call>
auto with_fault(int (*fault)(replace_step), Call&& call) {
    const fault_seam seam(fault);
    return call();
}

// A file state's kind by name, for test messages.
inline const char* kind_name(file_state::kind k) {
    switch (k) {
    case file_state::kind::missing: return "missing";
    case file_state::kind::unreadable: return "unreadable";
    case file_state::kind::regular: return "regular";
    }
    return "?";
}

// Makes a file look a minute old, as a leftover of a crash does by the time
// the user saves again (a just-written one is taken for another program's).
inline void age(const std::filesystem::path& p) {
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::minutes(1));
}

inline bool exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
}

// A second Save started between each step of the first: before the first
// holds the folder, the second goes through and the first finds rules.ini
// changed (and merges into it when asked again, both edits kept); after,
// the second waits, then gives up without touching the first's temporary,
// and the first goes through.  Never does a Save say "Saved" for a text
// that is not the one in place.  `second_save` runs another program's Save
// of Cost in the current folder to its end, each platform's way, and gives
// what it said: "saved", or its error code and the file it was about.
inline void expect_second_save_between_each_step(std::string (*second_save)(const char* cost)) {
    static std::string (*other)(const char*);
    static replace_step at;
    static std::string said;
    other = second_save;
    // What the second Save says when it gives up: the code and the file.
    const std::string busy = std::to_string(file_error::save_in_progress) + " tiniedit.tmp";
    const struct {
        replace_step step;
        std::string second;  // what the second Save says
        bool first_saved;
        const char* after;  // rules.ini after the first Save
    } cases[] = {
        {replace_step::create, "saved", false, "[TSLA]\r\nCost=777\r\nPower=-100\r\n; other\r\n"},
        {replace_step::write, busy, true, "[TSLA]\r\nCost=1000\r\nPower=-200\r\n; other\r\n"},
        {replace_step::sync, busy, true, "[TSLA]\r\nCost=1000\r\nPower=-200\r\n; other\r\n"},
        {replace_step::close, busy, true, "[TSLA]\r\nCost=1000\r\nPower=-200\r\n; other\r\n"},
        {replace_step::exchange, busy, true, "[TSLA]\r\nCost=1000\r\nPower=-200\r\n; other\r\n"},
        {replace_step::look, busy, true, "[TSLA]\r\nCost=1000\r\nPower=-200\r\n; other\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        scratch_dir dir;
        ini s("def.ini");
        load_power_edited(s);
        at = c.step;
        said.clear();
        const bool saved = with_fault(
            [](replace_step st) {
                if (st == at && said.empty()) said = other("777");
                return 0;
            },
            [&] { return s.write_file(app); });
        EXPECT_EQ(said, c.second);
        EXPECT_EQ(saved, c.first_saved);
        if (!saved) {
            EXPECT_EQ(s.error(), file_error::changed_on_disk);
        }
        EXPECT_EQ(slurp("rules.ini"), c.after);
        EXPECT_FALSE(exists("tiniedit.tmp"));
        // Asked again, the first merges its own edit into the file as it is.
        ASSERT_TRUE(s.write_file(app)) << error_text(s.error());
        EXPECT_EQ(slurp("rules.ini"), std::string("[TSLA]\r\nCost=") + (c.first_saved ? "1000" : "777") +
                                          "\r\nPower=-200\r\n; other\r\n");
    }
}

#ifndef _WIN32
// Runs `body` in a child process; gives its exit code, or 128 + the signal
// that ended it.
inline int in_child(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) _exit(body());
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// What a child said: its text, or "" when it was killed or did not finish.
struct child_said {
    int status;  // as in_child gives it
    std::string text;
};

// Runs `body` in a child process that is killed if it takes longer than
// `seconds` (SIGALRM, status 128 + 14): for calls that must never wait,
// where waiting would otherwise hang the test.  The text comes back over a
// pipe.
inline child_said in_child_said(const std::function<std::string()>& body, unsigned seconds = 10) {
    int fds[2];
    if (pipe(fds) != 0) return {-1, ""};
    const int code = in_child([&] {
        ::close(fds[0]);
        alarm(seconds);
        const std::string t = body();
        const bool sent = write(fds[1], t.data(), t.size()) == static_cast<ssize_t>(t.size());
        return sent ? 0 : 1;
    });
    ::close(fds[1]);
    std::string text;
    char b[512];
    for (ssize_t n; (n = read(fds[0], b, sizeof b)) > 0;) text.append(b, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return {code, text};
}
#endif

}  // namespace ini_test
