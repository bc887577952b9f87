// The entry point on POSIX systems, whose arguments are already the bytes
// the user typed.
#include "main.h"

int main(int argc, char** argv) { return dvedit_main(argc, argv); }
