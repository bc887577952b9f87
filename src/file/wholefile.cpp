#include "wholefile.h"

#include <cassert>
#include <cstring>

#include "sysfile.h"

namespace {

// The piece a file is compared in: small enough to stay in the cache.
constexpr std::size_t compare_chunk = 256 * 1024;

}  // namespace

// ---------------------------------------------------------------- reading

bool file_reader::open(const char* path) { return open_with(sysfile::open_read, path); }

bool file_reader::open_pinned(const char* path) { return open_with(sysfile::open_pinned, path); }

bool file_reader::open_with(int (*how)(const char*, os_handle&), const char* path) {
    close();
    os_handle f = no_handle;
    if (const int e = how(path, f)) {
        err = e;
        return false;
    }
    fd = f;
    err = 0;
    return true;
}

void file_reader::close() {
    if (fd != no_handle) sysfile::close_read(fd);
    fd = no_handle;
}

bool file_reader::rewind() {
    if (fd == no_handle) return false;
    err = sysfile::seek_start(fd);
    return err == 0;
}

bool file_reader::read_all(std::string& bytes) {
    bytes.clear();
    if (!rewind()) return false;
    // The size the system gives is a hint: a file that grows meanwhile is
    // read on to its end.  Room for what a Save adds, so that its edits
    // need no new memory.
    const file_state s = state();
    bytes.reserve(static_cast<std::size_t>(s.size) + 64 * 1024);
    bytes.resize(s.size > 0 ? static_cast<std::size_t>(s.size) + 1 : 4096);
    std::size_t have = 0;
    for (;;) {
        if (have == bytes.size()) bytes.resize(bytes.size() * 2);
        std::size_t got = 0;
        if ((err = sysfile::read_some(fd, bytes.data() + have, bytes.size() - have, got))) {
            bytes.clear();
            return false;
        }
        if (got == 0) break;
        have += got;
    }
    bytes.resize(have);
    return true;
}

bool file_reader::holds(std::string_view bytes) {
    if (!rewind()) return false;
    std::string piece(compare_chunk, '\0');
    for (std::size_t at = 0;;) {
        std::size_t got = 0;
        if ((err = sysfile::read_some(fd, piece.data(), piece.size(), got))) return false;
        if (got == 0) return at == bytes.size();
        if (got > bytes.size() - at || std::memcmp(piece.data(), bytes.data() + at, got) != 0) return false;
        at += got;
    }
}

file_state file_reader::state() const {
    if (fd != no_handle) return sysfile::state_of(fd);
    file_state s;
    if (err && !error_is_missing(err)) s.type = file_state::kind::unreadable;
    return s;
}

file_state file_state_of(const char* path) {
    file_reader f;
    f.open(path);
    return f.state();
}

// ---------------------------------------------------------------- replacing

int (*replace_fault)(replace_step) = nullptr;

int replace_fault_at(replace_step s) { return replace_fault ? replace_fault(s) : 0; }

namespace {

bool same_file(const file_state& a, const file_state& b) {
    return a.type == file_state::kind::regular && b.type == file_state::kind::regular && a.device == b.device &&
           a.inode == b.inode;
}

// A request to end the program waits while one lives.
class ending_held {
public:
    ending_held() { sysfile::hold_ending_requests(); }
    ~ending_held() { sysfile::release_ending_requests(); }
    ending_held(const ending_held&) = delete;
    ending_held& operator=(const ending_held&) = delete;
};

}  // namespace

// Records the first failure and the name of the file it was about.
void replace_file::note(const sysfile::failure& f) {
    if (err || !f) return;
    err = f.code;
    switch (f.file) {
    case sysfile::about::target: failed = target_name; break;
    case sysfile::about::temp: failed = temp_name_given; break;
    case sysfile::about::folder: failed = paths.folder; break;
    }
}

bool replace_file::begin(const char* target_path, const char* temp_name) {
    abandon();
    err = 0;
    failed.clear();
    paths = {};
    expecting = false;
    wrote = false;
    expected_bytes = {};
    target_name = target_path;
    temp_name_given = temp_name;
    // One replace at a time in a program: the clean-up on a kill guards
    // one temporary.
    assert(!sysfile::temp_guarded());
    note(sysfile::resolve_target(target_path, temp_name, paths));
    if (err) return false;
    // The temporary first: while it is ours no other Save of this folder
    // is under way, and a Save that is gets its own refusal, not one
    // about the target it holds.
    os_handle f = no_handle, keep = no_handle;
    const int e = replace_fault_at(replace_step::create);
    note(e ? sysfile::failure{e, sysfile::about::temp} : sysfile::create_temp(paths, f, keep));
    if (err) return false;  // a failed create leaves nothing behind
    fd = f;
    keeper = keep;
    // Guarded once it is ours: a kill before that leaves a temporary nobody
    // holds, which the next Save takes for a crash's.
    sysfile::guard_temp(paths.temp, keeper);
    if (paths.exists) note(sysfile::check_replaceable(paths));
    if (!err && paths.exists && !target.open_pinned(paths.real.c_str())) note({target.error(), sysfile::about::target});
    found = target.state();
    if (err) {
        abandon();
        return false;
    }
    return true;
}

bool replace_file::read_target(std::string& bytes) {
    if (err) return false;
    if (!target.read_all(bytes)) note({target.error() ? target.error() : file_error::read_failed, sysfile::about::target});
    return !err;
}

void replace_file::expect_target(std::string_view bytes) {
    expecting = true;
    expected_bytes = bytes;
}

// One write of the whole text: the system takes it straight from the
// caller's memory.
void replace_file::write(std::string_view s) {
    if (err || fd == no_handle || s.empty()) return;
    // The text may come in pieces: writing it is one step for the seam.
    const int e = wrote ? 0 : replace_fault_at(replace_step::write);
    wrote = true;
    note({e ? e : sysfile::write_all(fd, s.data(), s.size()), sysfile::about::temp});
}


// The two halves of the one look: `name` still names the file begin()
// holds, and that file holds the bytes expected.
void replace_file::look_at_name(const std::string& name) {
    if (!err && !(same_file(file_state_of(name.c_str()), found) && same_file(target.state(), found)))
        note({file_error::changed_on_disk, sysfile::about::target});
}

void replace_file::look_at_bytes() {
    if (err) return;
    // A write that lands in a part already compared changes the time of
    // the last write, where the clock's step is fine enough to tell.
    const file_state before = target.state();
    if (!target.holds(expected_bytes))
        note({target.error() ? target.error() : file_error::changed_on_disk, sysfile::about::target});
    else if (!(target.state() == before))
        note({file_error::changed_on_disk, sysfile::about::target});
}

// Sync and close the temporary; `keeper` keeps it ours.
void replace_file::close_temp() {
    using sysfile::about;
    if (!err) {
        const int e = replace_fault_at(replace_step::sync);
        note({e ? e : sysfile::flush_to_disk(fd), about::temp});
    }
    if (fd != no_handle) {
        // The close can report a write that failed late (NFS, quotas).
        const int e = replace_fault_at(replace_step::close);
        const int c = sysfile::close_written(fd);
        fd = no_handle;
        note({c ? c : e, about::temp});
    }
    // The clean-up on a kill already removed the temporary.
    if (sysfile::temp_removed_by_guard()) note({sysfile::interrupted_code(), about::temp});
}

// The exchange, then the one look at the file it took out of the target's
// place: the file begin() holds with the bytes expected is removed; any
// other (a rename by another program before the exchange) goes back, and
// nothing is replaced.  The name is looked at first, so that a file renamed
// over the target goes back at once, before a later save of another
// program's can land on the new text.  A change after the exchange is that
// program's later save, made over the new text.
void replace_file::exchange_and_look() {
    note({replace_fault_at(replace_step::look), sysfile::about::target});
    look_at_name(paths.temp);
    look_at_bytes();
    if (!err) {
        (void)sysfile::remove_exchanged(paths);  // the new text stands; a leftover at worst
        return;
    }
    undo_exchange();
}

// Puts back the file the exchange took out of the target's place.  Another
// program's save that landed on the new text meanwhile (a rename over it, a
// write into it) is later than that file: it goes back in place, and the
// earlier one is removed.  Should the
// system refuse to exchange back, the new text stays in place and the old
// file at the temporary's name, which is then not removed.
void replace_file::undo_exchange() {
    if (sysfile::exchange_back(paths) != 0) {
        sysfile::release_temp(keeper);
        keeper = no_handle;
        disarm();
        return;
    }
    // Renamed over, or written into, while it stood in the target's place.
    if (sysfile::temp_is_ours(paths, keeper) == 0 && sysfile::state_of(keeper) == written) return;
    if (sysfile::exchange(paths) == 0) (void)sysfile::remove_exchanged(paths);
}

// Where there is no exchange: the look, the target's name checked once
// more, and the rename.  A write in place that lands between the last byte
// compared and the rename, some microseconds, is not seen; on Windows none
// can, the target being held without sharing writes up to the rename.  A
// rename refused while another program holds the file a moment is tried
// again, the file held and looked at afresh before each try: what changed
// while it was let go is seen.
void replace_file::look_and_rename() {
    note({replace_fault_at(replace_step::look), sysfile::about::target});
    for (sysfile::other_save_wait wait;;) {
        // The bytes first, the name last: what was checked last is what the
        // rename replaces.
        if (expecting && paths.exists) {
            look_at_bytes();
            look_at_name(paths.real);
        }
        target.close();  // the rename needs the target free (Windows)
        if (err) return;
        const sysfile::failure f = sysfile::put_in_place(paths, keeper);
        // A file that appeared where none was, when none was expected, is a
        // change on disk like any other, not a mere refusal of the name.
        if (f && expecting && !paths.exists && sysfile::name_taken(f.code))
            return note({file_error::changed_on_disk, sysfile::about::target});
        if (!f || !paths.exists || !sysfile::held_for_a_moment(f.code) || !wait.pause()) return note(f);
        if (!target.open_pinned(paths.real.c_str())) return note({file_error::changed_on_disk, sysfile::about::target});
    }
}

// The replace itself, with the look the caller asked for: by exchange where
// the file system has it, by a rename otherwise (a fault of EINVAL at the
// exchange step says there is none); a target created or written whole
// (no look) is renamed.
void replace_file::put_in_place() {
    note({sysfile::temp_is_ours(paths, keeper), sysfile::about::temp});
    if (err) return;
    const bool looking = expecting && paths.exists;
    int e = replace_fault_at(replace_step::exchange);
    written = sysfile::state_of(keeper);
    if (!e && looking) e = sysfile::exchange(paths);
    if (!e && looking) return exchange_and_look();
    if (e && !(looking && sysfile::exchange_unsupported(e))) return note({e, sysfile::about::target});
    look_and_rename();
}

bool replace_file::commit() {
    // commit() only after a begin() that succeeded (or a failure noted).
    assert(fd != no_handle || err);
    close_temp();
    // From the exchange to its outcome the temporary's name may hold the
    // old file, which the clean-up on a kill must not remove.
    const ending_held hold;
    if (!err) put_in_place();
    if (err) {
        abandon();
        return false;
    }
    target.close();
    sysfile::release_temp(keeper);
    keeper = no_handle;
    disarm();
    // The new text is in place; making the rename itself durable is best
    // effort, since some file systems cannot flush a directory at all.
    sysfile::flush_folder(paths);
    return true;
}

void replace_file::disarm() {
    sysfile::unguard_temp();
    paths.temp.clear();
}

void replace_file::abandon() {
    if (fd != no_handle) {
        (void)sysfile::close_written(fd);
        fd = no_handle;
    }
    target.close();
    if (keeper != no_handle) {
        sysfile::remove_guarded_temp();
        sysfile::release_temp(keeper);
        keeper = no_handle;
        disarm();
    }
}
