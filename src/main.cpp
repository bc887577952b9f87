// Command line and terminal set-up around the editor proper.
#include "main.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dvedit.h"
#include "fileerror.h"
#include "folder.h"
#include "terminal.h"
#include "wholefile.h"

namespace {

constexpr const char* version_text = "dvedit " DVEDIT_VERSION "\n";

constexpr const char* keys_help =
    "Keys: Up and Down move the bar, Enter chooses, Esc goes back; at the main\n"
    "menu Esc quits, asking first when there are unsaved changes (Enter saves\n"
    "and quits, N quits without saving, any other key goes back). Digits and\n"
    "Backspace type a number, Enter takes it (with none typed it keeps the\n"
    "value).\n"
    "\n";

// Anything else that starts with "-" is taken for a mistyped option rather
// than a folder.
bool is_option(const char* arg) { return arg[0] == '-'; }

// Enters the game folder `arg` names, before anything else, so every file
// is read and written there exactly as if the editor had been started in
// it.  0, or the exit status after the error is told.
int enter_game_folder(const char* arg) {
    const int err = enter_folder(arg);
    if (err == 0) return 0;
    if (file_state_of(arg).type != file_state::kind::regular) {
        report_error(std::string("dvedit: ") + arg + ": " + error_text(err) + "\n");
        return 2;
    }
    // A file instead of its folder: rules.ini itself (dropped onto the
    // program, or typed with its folder) stands for the folder.
    std::string folder;
    if (!rules_file_folder(arg, folder)) {
        report_error(std::string("dvedit: ") + arg +
                     " is a file: give the game folder, the one that holds rules.ini\n");
        return 2;
    }
    if (const int e = enter_folder(folder.c_str())) {
        report_error("dvedit: " + folder + ": " + error_text(e) + "\n");
        return 2;
    }
    return 0;
}

}  // namespace

int dvedit_main(int argc, char** argv) {
    if (argc > 2) {
        report_error(std::string("dvedit: too many arguments: give one option or one folder (") + help_hint() +
                     ")\n");
        return 2;
    }
    if (argc == 2) {
        const char* const arg = argv[1];
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(help_about(), stdout);
            std::fputs(keys_help, stdout);
            std::fputs(help_options(), stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::fputs(version_text, stdout);
            return 0;
        }
        if (*arg == '\0') {
            report_error("dvedit: the folder name is empty\n");
            return 2;
        }
        if (is_option(arg)) {
            report_error(std::string("dvedit: unknown argument '") + arg + "' (" + help_hint() + ")\n");
            return 2;
        }
        if (const int status = enter_game_folder(arg)) return status;
    }
    terminal term;
    if (!term.ok()) {
        report_error("dvedit: " + term.refusal() + "\n");
        return 1;
    }
    // About 90 KB of fixed tables: static rather than on the stack, which
    // Windows gives 1 MB by default.
    static editor app;
    if (!term.notice().empty()) app.notice_at_start(term.notice());
    app.run();
    return 0;
}
