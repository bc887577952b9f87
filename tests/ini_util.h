// Helpers shared by the INI store tests: a scratch directory to work in and
// whole-file reads and writes.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "iniedit.h"
#include "scratch.h"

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

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline bool exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found;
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
