// The program's command line and its run, shared by the entry point of each
// platform (main_posix.cpp, main_win.cpp), which hands over the arguments
// as UTF-8 text.
#pragma once

// What main returns: 0, 1 without a usable terminal, 2 for a bad command line.
int dvedit_main(int argc, char** argv);
