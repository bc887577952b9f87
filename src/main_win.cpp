// The entry point on Windows.  Windows hands a program its command line in
// UTF-16; the narrow arguments of main would be in the system's code page,
// which cannot hold every folder name, so the wide ones are taken and
// turned into the UTF-8 the rest of the program (and its file layer) uses.
// Messages for the user go out in the console's own terms, and a console
// window that opened for this program alone stays until they are read.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main.h"
#include "wide_text.h"

namespace {

// Writes to a console as UTF-16, which it shows whatever its code page;
// false when `h` is no console (redirected to a file or a pipe).
bool write_console(HANDLE h, const std::string& text) {
    DWORD mode;
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !GetConsoleMode(h, &mode)) return false;
    std::wstring w;
    utf16_of(text, w);  // bytes that are not UTF-8 shown as U+FFFD
    DWORD done = 0;
    return WriteConsoleW(h, w.data(), static_cast<DWORD>(w.size()), &done, nullptr) != 0;
}

// Whether the console belongs to this program alone: the window Windows
// opened for it when it was double-clicked or had a folder dropped on it,
// which closes with the program.  From cmd, PowerShell or a script the
// shell shares it.
bool console_of_our_own() {
    DWORD ids[2];
    return GetConsoleProcessList(ids, 2) == 1;
}

bool is_modifier(WORD vk) {
    return vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU || vk == VK_LWIN || vk == VK_RWIN ||
           vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL;
}

// Keeps the window, and the message in it, until a key is pressed.  Keys
// typed before the message are dropped: the player has not read it yet.
void wait_for_a_key() {
    const HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return;
    const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    write_console(out, "Press any key to close this window.");
    if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
    FlushConsoleInputBuffer(in);
    for (;;) {
        INPUT_RECORD r;
        DWORD got = 0;
        if (!ReadConsoleInputW(in, &r, 1, &got)) break;
        if (got == 1 && r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
            !is_modifier(r.Event.KeyEvent.wVirtualKeyCode))
            break;
    }
    CloseHandle(in);
}

// The folder argument as Windows habits hand it over: a quoted path that
// ends in a backslash ("C:\Games\My Game\", as Explorer and tab completion
// write it) comes through the C runtime's rules with the backslash taken
// as escaping the closing quote, which is left on the end.
void drop_stray_quote(std::wstring& arg) {
    if (!arg.empty() && arg.back() == L'"') arg.pop_back();
}

// The ways Windows programs are asked for their help, in any case: "/?"
// and "/h" as cmd's own commands take them, and the other programs' "-?",
// "/help", "-h" and "--help".
bool asks_for_help(const std::wstring& a) {
    for (const wchar_t* form : {L"/?", L"/h", L"/help", L"-?", L"-h", L"--help"})
        if (CompareStringOrdinal(a.c_str(), -1, form, -1, TRUE) == CSTR_EQUAL) return true;
    return false;
}

// "/version", in any case, as cmd's own switches are written.
bool asks_for_version(const std::wstring& a) {
    return CompareStringOrdinal(a.c_str(), -1, L"/version", -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

// Windows takes either slash, and names in any case.
bool rules_file_folder(const std::string& path, std::string& folder) {
    const std::size_t sep = path.find_last_of("\\/:");
    const std::size_t name_at = sep == std::string::npos ? 0 : sep + 1;
    std::wstring name;
    utf16_of(std::string_view(path).substr(name_at), name);
    if (CompareStringOrdinal(name.c_str(), -1, L"rules.ini", -1, TRUE) != CSTR_EQUAL) return false;
    // A root ("\\", "C:\\") or a drive ("C:") keeps its separator.
    const bool root = name_at <= 1 || path[name_at - 1] == ':' || path[name_at - 2] == ':';
    folder.assign(name_at == 0 ? "." : path.c_str(), name_at == 0 ? 1 : root ? name_at : name_at - 1);
    return true;
}

const char* help_about() {
    return "Usage: dvedit [game folder | /? | /version]\n"
           "\n"
           "Edits the units in rules.ini, the unit rules file of a real-time strategy\n"
           "game. Copy dvedit.exe into the game's folder, the one that holds rules.ini,\n"
           "and double-click it; or drop the game's folder on dvedit.exe; or give the\n"
           "folder from a command prompt: dvedit \"C:\\Games\\My Game\". Without a folder it\n"
           "works in the folder it is started in; the game's rules.ini may be given\n"
           "(or dropped) instead of its folder. Save writes the values you changed\n"
           "into rules.ini; every other byte of it stays as it was.\n"
           "\n";
}

const char* help_options() {
    return "  game folder           the game's folder, holding rules.ini\n"
           "  /?, -h, --help        show this help\n"
           "  /version, --version   show the version\n"
           "\n"
           "More in dvedit-README.txt, beside dvedit.exe in its zip.\n";
}

const char* help_hint() { return "drop one game folder on dvedit.exe, or see dvedit /?"; }

// UTF-16 on a console, so every letter of a folder name shows as typed;
// UTF-8 when redirected, as a file or another program best takes it.
void report_error(const std::string& text) {
    if (write_console(GetStdHandle(STD_ERROR_HANDLE), text)) return;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    bool help = false;
    for (int i = 0; i < argc; ++i) {
        std::wstring a = wargv[i];
        if (i > 0) drop_stray_quote(a);
        if (i > 0 && asks_for_help(a)) {
            a = L"-h";
            help = argc == 2;
        }
        if (i > 0 && asks_for_version(a)) a = L"--version";
        args.push_back(utf8_of(a));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int status = dvedit_main(argc, argv.data());
    // The help, like an error, stays in a window of the program's own until
    // it is read; only when it is in the window: redirected, it is in a file.
    DWORD mode;
    const HANDLE shown_on = GetStdHandle(status != 0 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    if ((status != 0 || help) && GetConsoleMode(shown_on, &mode) && console_of_our_own()) {
        std::fflush(stdout);
        wait_for_a_key();
    }
    return status;
}
