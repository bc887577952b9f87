// The program's command line and its run, shared by the entry point of each
// platform (main_posix.cpp, main_win.cpp), which hands over the arguments
// as UTF-8 text.
#pragma once

#include <string>

// What main returns: 0, 1 without a usable terminal, 2 for a bad command line.
int dvedit_main(int argc, char** argv);

// The words of each platform's users, given by its entry point: the help's
// usage and what the program does, its options (the keys, alike on both,
// stand between them), and the hint behind a refused command line that
// says where the help is.
const char* help_about();
const char* help_options();
const char* help_hint();

// Given by each platform's entry point: writes one message (UTF-8, ending in
// a line feed) to the standard error, in the form the user reads it there.
void report_error(const std::string& text);

// Given by each platform's entry point: whether `path` names a file called
// rules.ini (in any case on Windows, whose file names ignore it), and if so
// the folder it is in ("." for a bare name).
bool rules_file_folder(const std::string& path, std::string& folder);
