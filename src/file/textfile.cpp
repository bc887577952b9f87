#include "textfile.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "sysfile.h"

namespace {

constexpr std::size_t read_chunk = 64 * 1024;
constexpr std::size_t write_chunk = 64 * 1024;
constexpr std::size_t direct_write_min = 8 * 1024;
constexpr char ctrl_z = 26;

// Whether every CR of b[0, n) stands right before an LF and every LF right
// after a CR.  Runs over every byte of a file, so sixteen at a time where
// the compiler offers vectors: each byte's "is CR" must equal the next
// byte's "is LF".
bool crlf_only(const char* b, std::size_t n) {
    if (n == 0) return true;
    unsigned char bad = b[0] == '\n' || b[n - 1] == '\r';
    std::size_t i = 0;
#if defined(__GNUC__)
    using v16 = unsigned char __attribute__((vector_size(16)));
    const v16 cr = v16{} + '\r', lf = v16{} + '\n';
    v16 acc{};
    for (; i + 17 <= n; i += 16) {
        v16 here, next;
        std::memcpy(&here, b + i, 16);
        std::memcpy(&next, b + i + 1, 16);
        acc |= reinterpret_cast<v16>((here == cr) ^ (next == lf));
    }
    for (int j = 0; j < 16; ++j) bad |= acc[j];
#endif
    for (; i + 1 < n; ++i) bad |= (b[i] == '\r') != (b[i + 1] == '\n');
    return !bad;
}

bool has_stray_cr(const char* b, std::size_t n) {
    for (const char* p = b; (p = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(b + n - p))));
         ++p)
        if (p + 1 == b + n || p[1] != '\n') return true;
    return false;
}

// The last LF of b[0, n), or null.  Searched from the end, where it usually
// is, one byte at a time: memrchr is a GNU extension that not every C
// library has (MinGW's has not).
const char* last_lf(const char* b, std::size_t n) {
    for (const char* p = b + n; p != b;)
        if (*--p == '\n') return p;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------- reading

// Moving is the move assignment into a closed reader, so each member is
// named once.
text_file::text_file(text_file&& o) noexcept { *this = std::move(o); }

text_file& text_file::operator=(text_file&& o) noexcept {
    if (this != &o) {
        close();
        // Where the reading stands, then what it holds.
        fd = std::exchange(o.fd, no_handle); from_memory = std::exchange(o.from_memory, false);
        memory = o.memory; memory_pos = o.memory_pos; begin = o.begin; end = o.end;
        at_eof = o.at_eof; held_cr = o.held_cr; dos_lines = o.dos_lines; taken = o.taken; cut = o.cut;
        buf = std::move(o.buf); carry = std::move(o.carry); err = o.err;
    }
    return *this;
}

bool text_file::open(const char* path) { return open_with(sysfile::open_read, path); }

bool text_file::open_held(const char* path) { return open_with(sysfile::open_held, path); }

bool text_file::open_with(int (*how)(const char*, os_handle&), const char* path) {
    close();
    os_handle f = no_handle;
    if (const int e = how(path, f)) {
        err = e;
        return false;
    }
    fd = f;
    buf.reset(new char[read_chunk]);
    err = 0;
    return true;
}

file_state text_file::state() const {
    if (fd != no_handle) return sysfile::state_of(fd);
    file_state s;
    if (err && !error_is_missing(err)) s.type = file_state::kind::unreadable;
    return s;
}

bool text_file::read_whole(const file_state& s) const {
    if (!at_eof || begin < end) return false;
    return cut ? taken <= s.size : taken == s.size;
}

file_state file_state_of(const char* path) {
    os_handle f = no_handle;
    file_state s;
    if (const int e = sysfile::open_read(path, f)) {
        if (!error_is_missing(e)) s.type = file_state::kind::unreadable;
        return s;
    }
    s = sysfile::state_of(f);
    sysfile::close_read(f);
    return s;
}

void text_file::open_text(std::string_view text) {
    close();
    from_memory = true;
    memory = text;
    buf.reset(new char[read_chunk]);
    err = 0;
}

void text_file::close() {
    if (fd != no_handle) sysfile::close_read(fd);
    fd = no_handle;
    from_memory = false;
    memory = {};
    memory_pos = 0;
    buf.reset();
    begin = end = 0;
    at_eof = false;
    held_cr = false;
    dos_lines = false;
    carry = std::string();
    taken = 0;
    cut = false;
}

bool text_file::rewind() {
    if (!is_open()) return false;
    if (fd != no_handle) {
        if (const int e = sysfile::seek_start(fd)) {
            err = e;
            return false;
        }
    }
    memory_pos = 0;
    begin = end = 0;
    at_eof = false;
    held_cr = false;
    dos_lines = false;
    carry.clear();
    taken = 0;
    cut = false;
    return true;
}

// Refills the buffer with the next chunk, already in text mode: nothing from
// a Ctrl-Z on, and no carriage returns.  An empty buffer with at_eof set
// means the text is over.
bool text_file::fill() {
    begin = end = 0;
    dos_lines = false;
    char* const b = buf.get();
    while (!at_eof && end == 0) {
        // A CR that ended the last chunk is kept for this one, where its LF
        // (if any) is.
        const std::size_t kept = held_cr ? 1 : 0;
        if (held_cr) b[0] = '\r';
        held_cr = false;
        std::size_t n;
        if (from_memory) {
            n = std::min(read_chunk - kept, memory.size() - memory_pos);
            if (n) std::memcpy(b + kept, memory.data() + memory_pos, n);
            memory_pos += n;
        } else {
            if (const int e = sysfile::read_some(fd, b + kept, read_chunk - kept, n)) {
                err = e;
                return false;
            }
        }
        if (n == 0) at_eof = true;  // a kept CR ends the file: it goes like any CR
        taken += n;
        n += kept;
        if (const void* z = std::memchr(b, ctrl_z, n)) {
            n = static_cast<std::size_t>(static_cast<const char*>(z) - b);
            at_eof = true;
            cut = true;
        }
        if (!at_eof && n > 1 && b[n - 1] == '\r') {
            held_cr = true;
            --n;
        }
        // In a DOS file every CR stands right before an LF; next() then
        // drops it with the line end, and a chunk whose every LF has its CR
        // holds its complete lines exactly as they are written back, which
        // next_run() relies on.  Any other CR has the chunk cleared of CRs.
        dos_lines = crlf_only(b, n);
        if (!dos_lines && has_stray_cr(b, n)) {
            char* out = b;
            for (const char* in = b; in < b + n; ++in) {
                const char c = *in;
                *out = c;
                out += c != '\r';
            }
            n = static_cast<std::size_t>(out - b);
        }
        end = n;
    }
    return true;
}

bool text_file::next_run(std::string_view& run, bool (*through)(const void*, std::string_view), const void* ctx) {
    if (!dos_lines || begin >= end) return false;
    const char* const start = buf.get() + begin;
    const char* const stop = buf.get() + end;
    const char* from = start;  // the start of a line, up to which the run holds
    const char* upto;          // where the run ends
    for (;;) {
        const char* const bracket = static_cast<const char*>(std::memchr(from, '[', static_cast<std::size_t>(stop - from)));
        if (!bracket) {
            const char* const lf = last_lf(from, static_cast<std::size_t>(stop - from));
            upto = lf ? lf + 1 : from;
            break;
        }
        // Only a "[" behind nothing but blanks makes a topic line: looked
        // for backwards over those blanks alone, never over the whole line.
        const char* line = bracket;
        while (line != from && (line[-1] == ' ' || line[-1] == '\t')) --line;
        const bool topic = line == from || line[-1] == '\n';
        const char* const lf = static_cast<const char*>(std::memchr(bracket, '\n', static_cast<std::size_t>(stop - bracket)));
        if (!topic) {
            // Another character of the line, which is no topic line: the
            // run goes on behind it, if it is whole here.
            if (!lf) {
                const char* const before = last_lf(from, static_cast<std::size_t>(bracket - from));
                upto = before ? before + 1 : from;
                break;
            }
            from = lf + 1;
            continue;
        }
        // The topic line joins the run only when the caller lets it, and
        // only when it is whole here (its CR is right before the LF).
        if (!lf || !through || !through(ctx, std::string_view(line, static_cast<std::size_t>(lf - 1 - line)))) {
            upto = line;
            break;
        }
        from = lf + 1;
    }
    if (upto == start) return false;
    run = std::string_view(start, static_cast<std::size_t>(upto - start));
    begin += run.size();
    return true;
}

text_file::got text_file::next(std::string_view& line) {
    if (!is_open()) return got::end;
    bool carrying = false;
    for (;;) {
        if (begin < end) {
            const char* const start = buf.get() + begin;
            const std::size_t avail = end - begin;
            if (const void* lf = std::memchr(start, '\n', avail)) {
                const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(lf) - start);
                begin += len + 1;
                if (carrying) {
                    carry.append(start, len);
                    line = carry;
                } else {
                    line = std::string_view(start, len);
                }
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                return got::line;
            }
            if (!carrying) {
                carry.clear();
                carrying = true;
            }
            carry.append(start, avail);
            begin = end;
        }
        if (at_eof) {
            if (carrying) {
                line = carry;
                return got::last_line;
            }
            return got::end;
        }
        if (!fill()) return got::failed;
    }
}

// ---------------------------------------------------------------- replacing

int (*replace_fault)(replace_step) = nullptr;

namespace {

int injected(replace_step s) { return replace_fault ? replace_fault(s) : 0; }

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

bool replace_file::begin(const char* target, const char* temp_name) {
    abandon();
    err = 0;
    failed.clear();
    placed = {};
    paths = {};
    expecting = false;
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
    if (const int e = injected(replace_step::create)) {
        note({e, sysfile::about::temp});
        return false;
    }
    os_handle f = no_handle, keep = no_handle;
    note(sysfile::create_temp(paths, f, keep));
    if (err) return false;  // a failed create leaves nothing behind
    fd = f;
    held = keep;
    // Guarded once it is ours: a kill before that leaves a temporary nobody
    // holds, which the next Save takes for a crash's.
    sysfile::guard_temp(paths.temp, held);
    if (paths.exists) note(sysfile::check_replaceable(paths));
    if (err) {
        abandon();
        return false;
    }
    buf.reset(new char[write_chunk]);
    used = 0;
    return true;
}

void replace_file::expect_target(const file_state& as_read, text_file* src) {
    expecting = true;
    expected = as_read;
    source = src;
}

void replace_file::fail(int e) { note({e, sysfile::about::target}); }

bool replace_file::write_out(const char* p, std::size_t n) {
    if (n == 0) return true;
    if (const int e = injected(replace_step::write)) {
        note({e, sysfile::about::temp});
        return false;
    }
    note({sysfile::write_all(fd, p, n), sysfile::about::temp});
    return !err;
}

bool replace_file::flush() {
    if (err || fd == no_handle) return false;
    const bool ok = write_out(buf.get(), used);
    used = 0;
    return ok;
}

void replace_file::write(std::string_view s) {
    if (err || fd == no_handle) return;
    // Long runs (whole stretches of the file copied through unchanged) go to
    // the system straight from the caller's memory: copying them into the
    // buffer first costs more than the extra write call (bench/README.md
    // has the figures).
    if (s.size() >= direct_write_min) {
        if (flush()) write_out(s.data(), s.size());
        return;
    }
    if (used + s.size() > write_chunk) {
        if (!flush()) return;
    }
    std::memcpy(buf.get() + used, s.data(), s.size());
    used += s.size();
}

void replace_file::write_line(std::string_view s) {
    if (!err && fd != no_handle && used + s.size() + 2 <= write_chunk) {
        std::memcpy(buf.get() + used, s.data(), s.size());
        buf[used + s.size()] = '\r';
        buf[used + s.size() + 1] = '\n';
        used += s.size() + 2;
        return;
    }
    write(s);
    end_line();
}

bool replace_file::commit() {
    using sysfile::about;
    // commit() only after a begin() that succeeded (or a failure noted).
    assert(fd != no_handle || err);
    if (!err) flush();
    if (!err) {
        const int e = injected(replace_step::sync);
        note({e ? e : sysfile::flush_to_disk(fd), about::temp});
    }
    if (fd != no_handle) {
        // The close can report a write that failed late (NFS, quotas).
        // `held` keeps the file ours.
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
    if (!err) {
        if (const int e = injected(replace_step::rename)) note({e, about::target});
    }
    if (!err && expecting && !(file_state_of(paths.real.c_str()) == expected))
        note({file_error::changed_on_disk, about::target});
    if (!err) note({sysfile::temp_is_ours(paths, held), about::temp});
    if (!err) note(sysfile::put_in_place(paths, held, placed));
    if (err) {
        placed = {};
        abandon();
        return false;
    }
    sysfile::release_temp(held);
    held = no_handle;
    disarm();
    // The new text is in place; making the rename itself durable is best
    // effort, since some file systems cannot flush a directory at all.
    sysfile::flush_folder(paths);
    return true;
}

void replace_file::disarm() {
    sysfile::unguard_temp();
    paths.temp.clear();
    buf.reset();
    used = 0;
}

void replace_file::abandon() {
    if (fd != no_handle) {
        (void)sysfile::close_written(fd);
        fd = no_handle;
    }
    if (source) source->close();
    source = nullptr;
    if (held != no_handle) {
        sysfile::remove_guarded_temp();
        sysfile::release_temp(held);
        held = no_handle;
        disarm();
    }
}
