#include "textfile.h"

#include <cassert>
#include <cstring>

#include "sysfile.h"

namespace {

// The piece a file is compared in: small enough to stay in the cache.
constexpr std::size_t compare_chunk = 256 * 1024;

int injected(replace_step s) { return replace_fault ? replace_fault(s) : 0; }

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

bool replace_file::begin(const char* target, const char* temp_name) {
    abandon();
    err = 0;
    failed.clear();
    paths = {};
    expecting = false;
    wrote = false;
    source = nullptr;
    target_name = target;
    temp_name_given = temp_name;
    // One replace at a time in a program: the clean-up on a kill guards
    // one temporary.
    assert(!sysfile::temp_guarded());
    note(sysfile::resolve_target(target, temp_name, paths));
    if (err) return false;
    // The temporary first: while it is ours no other Save of this folder
    // is under way, and a Save that is gets its own refusal, not one
    // about the target it holds.
    os_handle f = no_handle, keep = no_handle;
    const int e = injected(replace_step::create);
    note(e ? sysfile::failure{e, sysfile::about::temp} : sysfile::create_temp(paths, f, keep));
    if (err) return false;  // a failed create leaves nothing behind
    fd = f;
    keeper = keep;
    // Guarded once it is ours: a kill before that leaves a temporary nobody
    // holds, which the next Save takes for a crash's.
    sysfile::guard_temp(paths.temp, keeper);
    if (paths.exists) note(sysfile::check_replaceable(paths));
    if (err) {
        abandon();
        return false;
    }
    return true;
}

void replace_file::expect_target(const file_state& as_read, std::string_view bytes, file_reader* src) {
    expecting = true;
    expected = as_read;
    expected_bytes = bytes;
    source = src;
}

// One write of the whole text: the system takes it straight from the
// caller's memory.
void replace_file::write(std::string_view s) {
    if (err || fd == no_handle || s.empty()) return;
    // The text may come in pieces: writing it is one step for the seam.
    const int e = wrote ? 0 : injected(replace_step::write);
    wrote = true;
    note({e ? e : sysfile::write_all(fd, s.data(), s.size()), sysfile::about::temp});
}

// The last look: the file the text was made from is still at the target's
// name, the same file (not another put in its place) with the same bytes,
// or, when there was none, there is still none.  Metadata alone would miss
// a rewrite within one step of the file system's clock.
bool replace_file::target_unchanged() const {
    file_reader now;
    if (!now.open(paths.real.c_str())) return expected.type != file_state::kind::regular && now.state() == expected;
    const file_state s = now.state();
    return expected.type == file_state::kind::regular && s.device == expected.device && s.inode == expected.inode &&
           now.holds(expected_bytes);
}

bool replace_file::commit() {
    using sysfile::about;
    // commit() only after a begin() that succeeded (or a failure noted).
    assert(fd != no_handle || err);
    if (!err) {
        const int e = injected(replace_step::sync);
        note({e ? e : sysfile::flush_to_disk(fd), about::temp});
    }
    if (fd != no_handle) {
        // The close can report a write that failed late (NFS, quotas).
        // `keeper` keeps the file ours.
        const int e = injected(replace_step::close);
        const int c = sysfile::close_written(fd);
        fd = no_handle;
        note({c ? c : e, about::temp});
    }
    // The clean-up on a kill already removed the temporary.
    if (sysfile::temp_removed_by_guard()) note({sysfile::interrupted_code(), about::temp});
    // The file the text was made from is let go only now, right before the
    // last look at it and the rename.
    if (source) source->close();
    source = nullptr;
    if (!err) note({injected(replace_step::rename), about::target});
    if (!err && expecting && !target_unchanged())
        note({file_error::changed_on_disk, about::target});
    if (!err) note({sysfile::temp_is_ours(paths, keeper), about::temp});
    if (!err) note(sysfile::put_in_place(paths, keeper));
    if (err) {
        abandon();
        return false;
    }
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
    if (source) source->close();
    source = nullptr;
    if (keeper != no_handle) {
        sysfile::remove_guarded_temp();
        sysfile::release_temp(keeper);
        keeper = no_handle;
        disarm();
    }
}
