// The program's own files, kept between runs outside every game folder:
// its state folder, and the files in it that one running program holds as
// its own so that another one starting sees they are in use.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "filetypes.h"

// The state folder: on POSIX $XDG_STATE_HOME/dvedit (an absolute
// XDG_STATE_HOME, else ~/.local/state/dvedit), made 0700 with any parents
// it lacks; on Windows %LOCALAPPDATA%\dvedit.  It must be a folder of its
// own: a symbolic link at its name is refused, never followed.
class state_folder {
public:
    state_folder() = default;
    state_folder(const state_folder&) = delete;
    state_folder& operator=(const state_folder&) = delete;
    ~state_folder() { close(); }

    // 0 once the folder is there, open and writable, or why not; path()
    // names it either way, as far as it is known.
    int open();
    void close();
    bool is_open() const { return opened; }
    const std::string& path() const { return where; }
    // The path of the file `name` in it, as named to the user.
    std::string path_of(const std::string& name) const;
    // The names of the regular files in it (no link, nothing else) that
    // begin with `prefix`.
    std::vector<std::string> names(std::string_view prefix) const;

private:
    friend class held_file;
    std::string where;
    os_handle dir = no_handle;  // POSIX: the folder, opened; Windows: unused
    bool opened = false;
};

// The number the system knows this running program by.
unsigned long this_process_id();

// One file of the state folder that this program holds while it runs (an
// flock on POSIX, a handle sharing neither writing nor deletion on
// Windows).  Written whole each time: a temporary beside it, flushed to
// disk and renamed over it, the folder flushed, so that a crash or a power
// cut leaves the old bytes or the new ones.  Letting go leaves the file.
class held_file {
public:
    held_file() = default;
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;
    held_file(held_file&& other) noexcept { swap(other); }
    held_file& operator=(held_file&& other) noexcept {
        swap(other);
        return *this;
    }
    ~held_file() { let_go(); }

    // Takes the file `name` of `folder` when no other program holds it, and
    // reads it (at most `cap` bytes: a longer one is cut there).  False with
    // error() file_error::in_use when another one holds it.
    bool take(const state_folder& folder, const std::string& name, std::string& bytes, std::size_t cap);
    // Writes `bytes` as the whole held file; with none held, as a new file
    // `name`, never over one that is there (error() EEXIST on POSIX,
    // ERROR_FILE_EXISTS on Windows: error_is_taken() tells).
    bool write(const state_folder& folder, const std::string& name, std::string_view bytes);
    // Removes the held file and lets go of it.
    bool remove(const state_folder& folder);
    void let_go();

    bool held() const { return h != no_handle; }
    const std::string& name() const { return file; }
    int error() const { return err; }
    // Whether a write failed only because the name is taken.
    bool error_is_taken() const;

private:
    void swap(held_file& other) noexcept;
    bool put_temp_in_place(const state_folder& folder, const std::string& name, os_handle temp);

    os_handle h = no_handle;
    std::string file;
    int err = 0;
};
