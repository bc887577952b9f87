// The real terminal end of the console: shows the grid, reads keys and turns
// them into the PC's key bytes, and gives the terminal back as it found it
// however the program ends.  One implementation a platform, each in its own
// source file (terminfo through ncurses here, the Win32 console on Windows);
// the build picks the one for its platform.
#pragma once

#include <string>

class terminal {
public:
    // Takes over the terminal and attaches it to the console.
    terminal();
    // Restores the terminal; the console falls back to its script end.
    ~terminal();
    terminal(const terminal&) = delete;
    terminal& operator=(const terminal&) = delete;

    bool ok() const { return active; }
    // Why it could not be taken, for the standard error (without the
    // program's name), when !ok().
    const std::string& refusal() const { return refusal_; }
    // What the user is told at start about how it is drawn ("" for
    // nothing): a terminal taken as another kind.
    const std::string& notice() const { return notice_; }

private:
    bool active = false;
    std::string refusal_;
    std::string notice_;
};
