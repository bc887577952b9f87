// The platform part of the file layer.  file_reader and replace_file make
// every call to the system through these functions, which one source file
// per platform implements (sysfile_posix.cpp here, sysfile_win.cpp beside
// it); the order of the steps stays in wholefile.cpp and statefile.cpp.  Paths are the program's narrow strings as the user gave
// them; errors are codes as fileerror.h describes them, 0 for success.
// Nothing here throws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "fileerror.h"
#include "filetypes.h"

namespace sysfile {

// The number the system knows this running program by.
unsigned long process_id();

// The system's code for a request to end the program that arrived
// mid-save (EINTR on POSIX).
int interrupted_code();

// ------------------------------------------------------------- reading

// Opens `path` (following links) for reading, only when it is a regular
// file, without ever waiting: a FIFO or device must not hang the program or
// be read from.  A directory gives the system's error for reading one
// (EISDIR on POSIX), anything else file_error::not_regular.
int open_read(const char* path, os_handle& h);
// As open_read, for the file a Save merges into: where the system can (on
// Windows), others may go on reading it but neither write, rename nor
// delete it while it is open here.
int open_pinned(const char* path, os_handle& h);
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

// Sleeps for `ms` milliseconds, through any signal that interrupts it.
void pause_ms(int ms);

// A moment's wait, one pause at a time: for another Save of the same
// folder to finish (a Save of a real rules.ini takes milliseconds, so a
// second is plenty, and every pause of one Save counts towards that same
// second), or for a program that holds the target a moment to let go.
class other_save_wait {
public:
    static constexpr int most_ms = 1000;
    static constexpr int poll_ms = 10;
    // One more pause; false, without pausing, once the wait is over.
    bool pause() {
        if (waited_ >= most_ms) return false;
        pause_ms(poll_ms);
        waited_ += poll_ms;
        return true;
    }

private:
    int waited_ = 0;
};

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
// Creates p.temp for writing, one Save at a time per folder: `h` writes
// it, `keeper` keeps it (and, on POSIX, an advisory lock on it) until the
// rename.  A temporary that another Save holds is waited for a little and
// then refused with file_error::save_in_progress; one that nobody holds
// (left by a crash) is removed, only while holding it, if it is a regular
// file of one name or a link (never followed); anything else, or any file
// where the file system has no locks, is refused with its reason.  Every
// wait counts towards the same second.  When the target exists the new
// file gets its permissions and, where the user may give them, its owner
// and group, its extended attributes (Linux), its attributes, creation time
// and access rights (Windows).  A failure leaves no file behind and both
// handles no_handle.
failure create_temp(const replace_paths& p, os_handle& h, os_handle& keeper);
// Writes all `n` bytes at the current position.
int write_all(os_handle h, const char* data, std::size_t n);
// Makes what was written durable on the disk.
int flush_to_disk(os_handle h);
// Closes a file opened for writing; reports a write that failed late.
int close_written(os_handle h);
// Whether p.temp still names the file `keeper` keeps (nobody has put
// another in its place); 0, or the error about the temporary.
int temp_is_ours(const replace_paths& p, os_handle keeper);
// Puts the temporary kept by `keeper` (closed for writing) in the place of
// p.real, in one step for every reader: over it when p.exists, otherwise
// only if no file of that name has appeared meanwhile.
failure put_in_place(const replace_paths& p, os_handle keeper);
// Whether put_in_place() over an existing file was refused because another
// program holds the file for a moment (Windows: a scanner, the indexer), so
// that another try, after a pause and a fresh look, may go through.
bool held_for_a_moment(int e);
// Exchanges the names of the temporary (closed for writing) and the file
// at p.real in one step for every reader (Linux: renameat2 with
// RENAME_EXCHANGE): the new text is then at p.real and the file that was
// there at p.temp.  0, or the system's refusal.
int exchange(const replace_paths& p);
// Whether a refusal of exchange() says only that the file system (or the
// system: Windows) has no such step, so that a rename must do.
bool exchange_unsupported(int e);
// After an exchange: the old file, now at p.temp, removed for good; or
// exchanged back, so that p.real is the old file again and p.temp the
// temporary (renamed over p.real if the exchange back is refused).
int remove_exchanged(const replace_paths& p);
int exchange_back(const replace_paths& p);
// Lets go of the temporary: after the rename, or after
// remove_guarded_temp() has removed it.
void release_temp(os_handle keeper);
// Makes the new name in the folder durable where the file system can; best
// effort, no error.
void flush_folder(const replace_paths& p);

// A leftover temporary whose last write is this recent, or whose size
// changes while it is looked at, is taken for another program's file being
// written, and kept: a crash's is older.
constexpr int leftover_quiet_ms = 2000;

// ------------------------------------------------------------- clean-up on a kill

// From hold_ending_requests() to release_ending_requests(), a request to
// end the program waits (POSIX: the ending signals are blocked), so that the
// clean-up never comes between an exchange and its outcome, when the
// temporary's name holds the old file.  Windows has nothing to hold: its
// clean-up goes by the temporary's handle, never its name.
void hold_ending_requests();
void release_ending_requests();

// Whether a temporary is being guarded now (one replace at a time).
bool temp_guarded();
// Until unguard_temp(), a request to end the program (SIGINT, SIGTERM,
// SIGHUP, SIGQUIT on POSIX; Ctrl-C, Ctrl-Break, closing the console on
// Windows) first removes the file `path`, kept by `keeper`, then takes its
// course as if no save were under way.  A request the user chose to ignore
// stays ignored.
void guard_temp(const std::string& path, os_handle keeper);
// Whether such a request arrived (and removed the temporary) since
// guard_temp().
bool temp_removed_by_guard();
// Removes the guarded temporary unless a request to end already has.
void remove_guarded_temp();
// Ends the guard and puts the previous handling of those requests back.
void unguard_temp();

// ------------------------------------------------------------- the state folder

// Finds the state folder (statefile.h says where), makes what of it is
// missing and opens it: `path` names it as far as it is known, `dir` keeps
// it open where the system can (POSIX).  0, or why not, a folder this user
// may not write in included.
int open_state_folder(std::string& path, os_handle& dir);
void close_state_folder(os_handle dir);
// `name` in the folder `path`, joined as the system writes paths.
std::string state_path_of(const std::string& path, const std::string& name);
// The names of the regular files in the folder; links and anything else
// are left out.
std::vector<std::string> state_names(const std::string& path, os_handle dir);
// Opens the existing file `name` of the folder, never through a link, and
// holds it: file_error::in_use when another program holds it,
// not_regular for anything but a regular file.
int hold_state_file(const std::string& path, os_handle dir, const std::string& name, os_handle& h);
// Makes the new file `name` (this user's alone), held and open for
// writing; a name taken by anything at all gives the error name_taken()
// knows.
int create_state_file(const std::string& path, os_handle dir, const std::string& name, os_handle& h);
bool name_taken(int code);
// Puts `temp` (held, written and flushed) at `name` in one step: over the
// file `old` holds there, which is let go, or, with `old` no_handle, only
// where no file has that name.  `temp` holds the file at `name` from then on.
int rename_state_file(const std::string& path, os_handle dir, const std::string& temp_name, const std::string& name,
                      os_handle temp, os_handle& old);
// Removes the held file `name` and lets go of it.
int remove_state_file(const std::string& path, os_handle dir, const std::string& name, os_handle h);
void release_state_file(os_handle h);
// Makes the folder's new names durable where the file system can.
void flush_state_folder(const std::string& path, os_handle dir);

}  // namespace sysfile
