// What both halves of the file layer speak of: the reading and replacing
// side (wholefile.h, statefile.h) and the platform part under it
// (sysfile.h), which thus needs nothing of the side that calls it.
#pragma once

#include <cstdint>
#include <string>

// What a file was when looked at.  Equal states do not prove equal bytes
// (times come in steps of up to two seconds on some file systems, a freed
// identity comes back to the next new file): a change is told by the bytes.
struct file_state {
    enum class kind {
        missing,     // no such file (error_is_missing)
        unreadable,  // there, but not a regular file this program may read
        regular,
    };
    kind type = kind::missing;
    // For regular files only; 0 otherwise.
    std::uint64_t device = 0;    // POSIX st_dev; Windows the volume serial number
    std::uint64_t inode = 0;     // POSIX st_ino; Windows the file index
    std::uint64_t size = 0;      // bytes
    std::int64_t mtime_ns = 0;   // last write, in nanoseconds since the platform's epoch
    bool operator==(const file_state&) const = default;
};

// A file open at the system: a descriptor on POSIX, a HANDLE on Windows.
using os_handle = std::intptr_t;
constexpr os_handle no_handle = -1;  // also INVALID_HANDLE_VALUE

// Where a replace puts its text, as the platform part found it.
struct replace_paths {
    std::string real;     // the file that receives the text: the end of any chain of links
    std::string temp;     // the temporary, in the same folder
    std::string folder;   // that folder, as named to the user (absolute when the current one)
    bool exists = false;  // whether `real` existed when looked at
};
