// The template def.ini as it was when the program was built: used when the
// working directory has none.
#pragma once

#include <cstddef>

extern const unsigned char builtin_template_bytes[];
extern const std::size_t builtin_template_size;
