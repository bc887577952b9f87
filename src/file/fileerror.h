// Errors of the file layer: the system's own numbers (errno on POSIX,
// GetLastError() on Windows), plus the program's own, which are negative.
// 0 always means no error.
#pragma once

#include <string>

namespace file_error {
constexpr int not_regular = -1;      // text: "not a regular file"
constexpr int changed_on_disk = -2;  // text: "changed on disk"
constexpr int save_in_progress = -3; // text: "another Save is in progress"
}  // namespace file_error

// The error as one line of text: the system's description (no trailing full
// stop or line end), or the program's own texts above.
std::string error_text(int code);

// Whether the error says the file (or a folder on its path) does not exist.
bool error_is_missing(int code);
