# Turns a file into a C++ source holding its bytes, so the program carries
# the template it ships with.  Run with -DIN=<file> -DOUT=<source>.
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# Sixteen bytes a line keeps the generated file readable.
string(REPEAT "0x..," 16 sixteen)
string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUT}"
"// Generated from def.ini at build time; edit def.ini, not this file.
#include \"builtin_template.h\"

// One byte more than the file, so an empty file still gives a valid array.
const unsigned char builtin_template_bytes[] = {
    ${bytes}0x00};
const std::size_t builtin_template_size = ${size};
")
