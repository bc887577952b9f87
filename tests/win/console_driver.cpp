// Test tool: runs a program in this console the way a person at a Windows
// console would, and lets a test resize the console from outside.  (Wine's
// console in a terminal keeps the size it started with, whatever the
// terminal does, so the end-to-end tests resize it through the console API,
// as Windows itself does when the window is resized.)
//
// Usage: console_driver [--before TEXT] [--control DIR] [--local-app-data DIR]
//                       program [argument...]
//   --before TEXT  writes TEXT and a line end to the console first, so a test
//                  can see that the user's screen comes back afterwards.
//   --local-app-data DIR
//                  the program's LOCALAPPDATA, where it keeps its journals:
//                  Wine sets the variable from its prefix whatever the
//                  terminal's environment says, so a test gives its own here.
//   --control DIR  while the program runs, a file DIR/request holding
//                  "resize WIDTH HEIGHT" resizes the console's active screen
//                  buffer and its window; the file is removed once done.
// Exits with the program's exit status.
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

void resize_console(int width, int height) {
    const HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        const COORD size = {static_cast<SHORT>(width), static_cast<SHORT>(height)};
        const SMALL_RECT window = {0, 0, static_cast<SHORT>(width - 1), static_cast<SHORT>(height - 1)};
        // The window never exceeds the buffer: shrink the window first, grow
        // the buffer first.
        if (width < info.dwSize.X || height < info.dwSize.Y) {
            const SMALL_RECT inside = {0, 0, static_cast<SHORT>(std::min(width, int(info.dwSize.X)) - 1),
                                       static_cast<SHORT>(std::min(height, int(info.dwSize.Y)) - 1)};
            SetConsoleWindowInfo(out, TRUE, &inside);
        }
        SetConsoleScreenBufferSize(out, size);
        SetConsoleWindowInfo(out, TRUE, &window);
    }
    CloseHandle(out);
}

void serve(const std::string& request) {
    FILE* f = std::fopen(request.c_str(), "r");
    if (f == nullptr) return;
    char what[16] = "";
    int width = 0, height = 0;
    const int got = std::fscanf(f, "%15s %d %d", what, &width, &height);
    std::fclose(f);
    if (got == 3 && std::strcmp(what, "resize") == 0 && width > 0 && height > 0)
        resize_console(width, height);
    DeleteFileA(request.c_str());
}

// Ctrl-C and Ctrl-Break go to every program in the console: this one waits
// for the program to act on them and reports its status.  (Ignoring them
// with a null handler instead would be inherited by the program.)
BOOL WINAPI keep_waiting(DWORD) { return TRUE; }

}  // namespace

// Wide arguments, passed on as they are: a folder name outside the code page
// must reach the program whole, as it would from a Windows shell.
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> narrow_args;
    for (int k = 0; k < argc; ++k) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, wargv[k], -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? static_cast<std::size_t>(n) : 1u, '\0');
        WideCharToMultiByte(CP_UTF8, 0, wargv[k], -1, s.data(), n, nullptr, nullptr);
        s.pop_back();
        narrow_args.push_back(s);
    }
    std::vector<char*> argv_vec;
    for (std::string& s : narrow_args) argv_vec.push_back(s.data());
    char** const argv = argv_vec.data();
    int i = 1;
    const char* before = nullptr;
    std::string request;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--before") == 0)
            before = argv[i + 1];
        else if (std::strcmp(argv[i], "--control") == 0)
            request = std::string(argv[i + 1]) + "\\request";
        else if (std::strcmp(argv[i], "--local-app-data") == 0)
            SetEnvironmentVariableW(L"LOCALAPPDATA", wargv[i + 1]);
        else
            break;
    }
    if (i >= argc) {
        std::fputs("usage: console_driver [--before TEXT] [--control DIR] [--local-app-data DIR] program [argument...]\n",
                   stderr);
        return 2;
    }
    if (before != nullptr) {
        std::printf("%s\n", before);
        std::fflush(stdout);
    }
    SetConsoleCtrlHandler(keep_waiting, TRUE);
    std::wstring line;
    for (int k = i; k < argc; ++k) {
        if (k > i) line += L' ';
        line += L'"';
        line += wargv[k];
        line += L'"';
    }
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        std::fprintf(stderr, "console_driver: cannot start %s (error %lu)\n", argv[i], GetLastError());
        return 2;
    }
    CloseHandle(pi.hThread);
    while (WaitForSingleObject(pi.hProcess, 20) == WAIT_TIMEOUT)
        if (!request.empty()) serve(request);
    DWORD status = 1;
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    return static_cast<int>(status);
}
