// Errors of the file layer: the system's own numbers (errno on POSIX,
// GetLastError() on Windows), plus the program's own, which are negative.
// 0 always means no error.
#pragma once

#include <string>

namespace file_error {
constexpr int not_regular = -1;      // text: "not a regular file"
constexpr int changed_on_disk = -2;  // text: "changed on disk"
constexpr int out_of_memory = -3;    // text: "out of memory"
constexpr int bad_request = -4;      // text: "invalid request" (a write mode the store does not know)
constexpr int read_failed = -5;      // text: "read failed" (a merge that could not read the file through)
constexpr int read_only = -6;        // text: "read-only" (the file may not be written: its attributes or
                                     // permissions say so)
constexpr int save_in_progress = -7; // text: "another Save is in progress"
constexpr int no_locks = -8;         // text: a leftover temporary on a file system without locks, which
                                     // may be another Save's: not removed
constexpr int other_links = -9;      // text: a leftover temporary with other names (a hard link): not removed
constexpr int in_use = -10;          // text: "in use by a running dvedit" (a state file another program holds)
constexpr int being_written = -11;   // text: a leftover temporary written just now (another program's): not removed

// The text of one of the codes above, or nullptr for any other code.  Each
// platform's error_text takes these first, so they read the same everywhere.
constexpr const char* own_text(int code) {
    switch (code) {
    case not_regular: return "not a regular file";
    case changed_on_disk: return "changed on disk";
    case out_of_memory: return "out of memory";
    case bad_request: return "invalid request";
    case read_failed: return "read failed";
    case read_only: return "read-only";
    case save_in_progress: return "another Save is in progress";
    case no_locks: return "no file locks here: remove it if no other editor runs";
    case other_links: return "has other links: remove it by hand";
    case in_use: return "in use by a running dvedit";
    case being_written: return "being written by another program";
    default: return nullptr;
    }
}
}  // namespace file_error

// The error as one line of text: the system's description (no trailing full
// stop or line end), or the program's own texts above.
std::string error_text(int code);

// Whether the error says the file (or a folder on its path) does not exist.
bool error_is_missing(int code);
