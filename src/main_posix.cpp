// The entry point on POSIX systems, whose arguments are already the bytes
// the user typed.
#include <cstdio>
#include <string>

#include "main.h"

// The blank line at the end separates this text from the key list that dvedit_main prints next.
const char* help_about() {
    return "Usage: dvedit [DIR | -h | --help | --version]\n"
           "\n"
           "Full-screen editor for the unit rules file of a real-time strategy game.\n"
           "Works in DIR, or in the current directory when no DIR is given: reads the\n"
           "template def.ini there (the built-in copy when there is none) and the rules\n"
           "file rules.ini, and on Save merges the edited values into rules.ini in place:\n"
           "every other byte of it stays as it was.\n"
           "A DIR that cannot be entered is reported and nothing is started; DIR may\n"
           "also be its rules.ini.\n"
           "\n";
}

const char* help_options() {
    return "  DIR        the game's folder, holding rules.ini\n"
           "  -h, --help show this help and exit\n"
           "  --version  show the version and exit\n";
}

// dvedit_main puts this between parentheses inside a longer message, so it carries no full stop or
// line feed.
const char* help_hint() { return "try 'dvedit --help'"; }

// The terminal takes the bytes as they are.
void report_error(const std::string& text) { std::fputs(text.c_str(), stderr); }

// Looks only at the text of the path, matching the name with its exact case; on false, `folder` is
// left untouched.
bool rules_file_folder(const std::string& path, std::string& folder) {
    const std::size_t slash = path.rfind('/');
    // A path ending in a slash gives an empty name, which the comparison refuses.
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name != "rules.ini") return false;
    // "games/rules.ini" gives "games" and a bare "rules.ini" gives "."; "/rules.ini" has its slash
    // at 0, where substr would give an empty folder, so the root is named outright.
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return true;
}

int main(int argc, char** argv) { return dvedit_main(argc, argv); }
