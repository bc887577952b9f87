// The entry point on POSIX systems, whose arguments are already the bytes
// the user typed.
#include <cstdio>

#include "main.h"

// The terminal takes the bytes as they are.
void report_error(const std::string& text) { std::fputs(text.c_str(), stderr); }

int main(int argc, char** argv) { return dvedit_main(argc, argv); }
