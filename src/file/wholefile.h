// Whole files: read in one go, and replaced all at once through a temporary
// and a rename, so that the file always holds its old bytes or its new ones.
// The file layer knows nothing of lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fileerror.h"
#include "filetypes.h"

// A fresh look at `path`, following links: what file_reader::state() gives.
file_state file_state_of(const char* path);

namespace sysfile {
struct failure;
}

// Reads a file whole, as bytes: what they mean is the reader's business.
class file_reader {
public:
    file_reader() = default;
    file_reader(const file_reader&) = delete;
    file_reader& operator=(const file_reader&) = delete;
    ~file_reader() { close(); }

    // False, with error(), when the file cannot be opened.  Only a regular
    // file is opened, never waiting: a directory gives the system's error
    // for one (EISDIR on POSIX), anything else not_regular.
    bool open(const char* path);
    void close();

    // The file's bytes, in one read where the system gives them so; false,
    // with error(), when a read is refused.
    bool read_all(std::string& bytes);
    // Whether the file's bytes are exactly `bytes`, compared in pieces with
    // no copy of the file made; false too when a read is refused, error()
    // then telling why (0 for a mere difference).
    bool holds(std::string_view bytes);

    int error() const { return err; }
    // The state of the open file (not of its name); with none open, what
    // the last error means: missing, or unreadable for any other.
    file_state state() const;

private:
    // The target of a replace is pinned by the replace alone, which holds
    // it from begin() to its end.
    friend class replace_file;
    // As open(), for a file about to be replaced: where the system can
    // (Windows), nobody else may write, rename or delete it meanwhile; on
    // POSIX a shared lock marks it as a Save's, for the moment it spends
    // under the temporary's name.
    bool open_pinned(const char* path);
    bool open_with(int (*how)(const char*, os_handle&), const char* path);
    bool rewind();

    os_handle fd = no_handle;
    int err = 0;
};

// Steps of a replace, for the test seam below, in their order: the
// temporary made, written, flushed and closed; then the replace itself
// (`exchange`), and the look at the file that was the target (after the
// exchange where the file system has one, before the rename where not).
enum class replace_step { create, write, sync, close, exchange, look };

// Test seam: when set, it is asked before each step of a replace, and a
// non-zero answer is that step's error, as if the system had refused it (a
// full disk, a failing flush).  It is about the temporary up to the close,
// then about the target.  At `exchange`, EINVAL is the answer of a file
// system that has no exchange: the replace looks and then renames.
extern int (*replace_fault)(replace_step);
// The seam's answer at step `s`: 0, go on, when no test has set it.
int replace_fault_at(replace_step s);

// All-or-nothing replacement of one file: the new text goes to a temporary
// of the given name beside the real file (the end of any chain of symbolic
// links), made exclusively (a leftover removed first when that is safe),
// flushed and put in the file's place, which until then holds its old text.
// The temporary never outlives the object, nor the program told to end
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT; on Windows Ctrl-C, Ctrl-Break, closing
// the console).  One replace at a time in a program, and one per folder
// among programs: the temporary is kept ours (locked on POSIX, its deletion
// not shared on Windows) up to the rename, and a replace that finds
// another's fails with file_error::save_in_progress after a moment.
//
// The target is held open from begin() to the replace (on Windows others
// may read it but not write, rename or delete it), and a caller that
// expects its bytes has them looked at once, after the temporary is
// written: where the file system can exchange two names in one step
// (Linux), the temporary and the target are exchanged and the file that
// was the target is looked at under the temporary's name, then removed, or
// put back when it is not the one expected; elsewhere the target is looked
// at, its name checked once more, and the temporary renamed over it.
//
// States: idle (no temporary, no guard armed; error() and failed_file()
// tell how the last replace ended) and open, after a begin() that succeeded,
// keeping the first failure and dropping what follows.  commit() and
// abandon() go back to idle, a failing step of commit() through abandon(),
// which removes the temporary while it is still ours.
class replace_file {
public:
    replace_file() = default;
    replace_file(const replace_file&) = delete;
    replace_file& operator=(const replace_file&) = delete;
    ~replace_file() { abandon(); }

    // False, with error(), when the temporary cannot be made (first, so that
    // the folder is this replace's alone) or the file may not be replaced
    // or read, and nothing is left behind.  An existing target must be a
    // regular file (as for file_reader::open) with a write bit for someone
    // (else file_error::read_only, even for a user the system would let
    // write it); it is opened and held.
    bool begin(const char* target, const char* temp_name);
    // Whether the target existed when begin() looked.
    bool existed() const { return paths.exists; }
    // The bytes of the target begin() holds, for a caller that kept none of
    // them; false, with error() about the target, when a read is refused.
    bool read_target(std::string& bytes);
    // The target must still be the file begin() found, holding `bytes`
    // (kept alive by the caller), or, when there was none, there must still
    // be none: commit() looks once, and refuses a difference (a file that
    // appeared included) with file_error::changed_on_disk, the target then
    // as it was found.
    void expect_target(std::string_view bytes);

    // The new text, written to the temporary as it comes.
    void write(std::string_view s);
    // Sync, close, the replace with its one look, sync the folder.  True
    // only when the target holds the new text.
    bool commit();
    // Gives up: the temporary is removed, the target stays as it was.
    void abandon();

    int error() const { return err; }
    // The file the failure was about, as named to the user: the temporary
    // (removing a leftover, creating, writing, flushing, closing), the folder
    // when its permissions or a read-only file system refuse, the target
    // otherwise; empty with no failure.
    const std::string& failed_file() const { return failed; }

private:
    void look_at_name(const std::string& name);
    void look_at_bytes();
    void close_temp();
    void put_in_place();
    void exchange_and_look();
    void undo_exchange();
    void look_and_rename();
    void note(const sysfile::failure& f);
    void disarm();

    os_handle fd = no_handle;    // writes the temporary
    os_handle keeper = no_handle;  // keeps it ours up to the rename
    file_reader target;          // the target as begin() found it, held up to the replace
    file_state found;            // and its identity
    file_state written;          // the temporary as written, before the exchange
    replace_paths paths;
    bool expecting = false;
    bool wrote = false;  // the write step has begun
    std::string_view expected_bytes;
    std::string target_name, temp_name_given;
    std::string failed;
    int err = 0;
};
