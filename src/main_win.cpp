// The entry point on Windows.  Windows hands a program its command line in
// UTF-16; the narrow arguments of main would be in the system's code page,
// which cannot hold every folder name, so the wide ones are taken and
// turned into the UTF-8 the rest of the program (and its file layer) uses.
#include <windows.h>

#include <string>
#include <vector>

#include "main.h"

namespace {

std::string utf8_of(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.pop_back();  // the terminator WideCharToMultiByte counted
    return s;
}

}  // namespace

int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8_of(wargv[i]));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return dvedit_main(argc, argv.data());
}
