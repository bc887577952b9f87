// The platform part of the file layer.  text_file and replace_file make
// every call to the system through these functions, which one source file
// per platform implements (sysfile_posix.cpp here, sysfile_win.cpp beside
// it); the line rules, buffering and order of the steps stay in
// textfile.cpp.  Paths are the program's narrow strings as the user gave
// them; errors are codes as fileerror.h describes them, 0 for success.
// Nothing here throws.
#pragma once

#include <cstddef>
#include <string>

#include "fileerror.h"
#include "textfile.h"

namespace sysfile {

// The system's codes for the refusals of the file layer itself.
int busy_code();         // a second replace while one is under way (EBUSY)
int not_begun_code();    // commit() without a successful begin() (EBADF)
int interrupted_code();  // a request to end the program arrived mid-save (EINTR)

// ------------------------------------------------------------- reading

// Opens `path` (following links) for reading, only when it is a regular
// file, without ever waiting: a FIFO or device must not hang the program or
// be read from.  A directory gives the system's error for reading one
// (EISDIR on POSIX), anything else file_error::not_regular.
int open_read(const char* path, os_handle& h);
// Reads up to `cap` bytes into `buf`; `got` is 0 at the end of the file.
// Interrupted reads are retried.
int read_some(os_handle h, char* buf, std::size_t cap, std::size_t& got);
// Moves the reading position back to the first byte.
int seek_start(os_handle h);
// Closes a file opened by open_read (it was only read: nothing to report).
void close_read(os_handle h);
// The state of an open file, taken from the handle: regular with its
// identity, size and last write time, or unreadable if the system cannot
// tell.
file_state state_of(os_handle h);

// ------------------------------------------------------------- replacing

// Which file a failing step was about, for replace_file::failed_file().
enum class about { target, temp, folder };
struct failure {
    int code = 0;
    about file = about::target;
    explicit operator bool() const { return code != 0; }
};

// Follows `target` through any chain of symbolic links to the file it ends
// in, which need not exist, and fills `p`: that file, `temp_name` in its
// folder, the folder's name, and whether the file exists.
failure resolve_target(const char* target, const char* temp_name, replace_paths& p);
// Whether the existing file p.real may be replaced: a regular file (a
// directory gives the system's error for one, EISDIR on POSIX, anything else
// file_error::not_regular), that has a write permission for someone (EACCES
// otherwise, even for a user with every right) and that this user may write.
failure check_replaceable(const replace_paths& p);
// Removes whatever has the temporary's name (a stale one left by a crash,
// never following it if it is a link), then creates p.temp for writing,
// failing if anything has appeared there meanwhile.  When the target exists
// the new file gets its permissions and, where the user may give them, its
// owner and group.  A failure leaves no file behind and `h` no_handle.
failure create_temp(const replace_paths& p, os_handle& h);
// Writes all `n` bytes at the current position.
int write_all(os_handle h, const char* data, std::size_t n);
// Empties a file open for writing and moves to its start.
int truncate_all(os_handle h);
// Makes what was written durable on the disk.
int flush_to_disk(os_handle h);
// Closes a file opened for writing; reports a write that failed late.
int close_written(os_handle h);
// Puts the closed temporary in the place of p.real, in one step for every
// reader: over it when p.exists, otherwise only if no file of that name has
// appeared meanwhile.  On success `placed` is the state of the file now
// there.
failure put_in_place(const replace_paths& p, file_state& placed);
// Makes the new name in the folder durable where the file system can; best
// effort, no error.
void flush_folder(const replace_paths& p);

// ------------------------------------------------------------- clean-up on a kill

// Whether a temporary is being guarded now (one replace at a time).
bool temp_guarded();
// Until unguard_temp(), a request to end the program (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT on POSIX; Ctrl-C, Ctrl-Break, closing the console on
// Windows) first removes the file `path`, then takes its course as if no
// save were under way.  A request the user chose to ignore stays ignored.
void guard_temp(const std::string& path);
// Whether such a request arrived (and removed the temporary) since
// guard_temp().
bool temp_removed_by_guard();
// Removes the guarded temporary unless a request to end already has.
void remove_guarded_temp();
// Ends the guard and puts the previous handling of those requests back.
void unguard_temp();

}  // namespace sysfile
