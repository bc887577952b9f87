// The entry point on POSIX systems, whose arguments are already the bytes
// the user typed.
#include <cstdio>
#include <string>

#include "main.h"

// The terminal takes the bytes as they are.
void report_error(const std::string& text) { std::fputs(text.c_str(), stderr); }

bool rules_file_folder(const std::string& path, std::string& folder) {
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name != "rules.ini") return false;
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return true;
}

int main(int argc, char** argv) { return dvedit_main(argc, argv); }
