// Command line and terminal set-up around the editor proper.
#include <cstdio>
#include <cstring>

#include "dvedit.h"
#include "terminal.h"

namespace {

constexpr const char* version_text = "dvedit 1.0\n";

constexpr const char* help_text =
    "Usage: dvedit [--help | --version]\n"
    "\n"
    "Full-screen editor for the unit rules file of a real-time strategy game.\n"
    "Works in the current directory: reads the template def.ini and the rules\n"
    "file rules.ini, and on Save merges the edited values into rules.ini in\n"
    "place, leaving every other line as it was.\n"
    "\n"
    "Keys: Up and Down move the bar, Enter chooses, Esc goes back (and quits\n"
    "at the main menu); digits and Backspace type a number, Enter takes it.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
            std::fputs(help_text, stdout);
            return 0;
        }
        if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
            std::fputs(version_text, stdout);
            return 0;
        }
        std::fprintf(stderr, "dvedit: unknown argument '%s' (try 'dvedit --help')\n", argv[1]);
        return 2;
    }
    terminal term;
    if (!term.ok()) {
        std::fputs("dvedit: needs a terminal that can place the cursor\n", stderr);
        return 1;
    }
    // About 90 KB of fixed tables: static, so starting needs no allocation.
    static editor app;
    app.run();
    return 0;
}
