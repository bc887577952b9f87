// The program's UTF-8 text in the UTF-16 that Windows' wide calls take, and
// back: one pair of conversions for the file layer's paths and the entry
// point's arguments and messages.  Defined by the Windows file layer
// (sysfile_win.cpp); no other platform has them.
#pragma once

#include <string>
#include <string_view>

// Fills `utf16` with `utf8` and returns true; for bytes that are not UTF-8
// returns false, with each of them as U+FFFD in `utf16`, for whoever still
// wants the text shown rather than refused.
bool utf16_of(std::string_view utf8, std::wstring& utf16);
// The UTF-8 of `utf16`; a lone surrogate becomes U+FFFD.
std::string utf8_of(std::wstring_view utf16);
