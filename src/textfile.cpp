#include "textfile.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

constexpr std::size_t read_chunk = 64 * 1024;
constexpr std::size_t write_chunk = 64 * 1024;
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

}  // namespace

// ---------------------------------------------------------------- reading

text_file::text_file(text_file&& o) noexcept
    : fd(o.fd), from_memory(o.from_memory), memory(o.memory), memory_pos(o.memory_pos),
      buf(std::move(o.buf)), begin(o.begin), end(o.end), at_eof(o.at_eof),
      held_cr(o.held_cr), dos_lines(o.dos_lines), carry(std::move(o.carry)), err(o.err) {
    o.fd = -1;
    o.from_memory = false;
}

text_file& text_file::operator=(text_file&& o) noexcept {
    if (this != &o) {
        close();
        fd = o.fd;
        from_memory = o.from_memory;
        memory = o.memory;
        memory_pos = o.memory_pos;
        buf = std::move(o.buf);
        begin = o.begin;
        end = o.end;
        at_eof = o.at_eof;
        held_cr = o.held_cr;
        dos_lines = o.dos_lines;
        carry = std::move(o.carry);
        err = o.err;
        o.fd = -1;
        o.from_memory = false;
    }
    return *this;
}

bool text_file::open(const char* path) {
    close();
    int f;
    do f = ::open(path, O_RDONLY | O_CLOEXEC);
    while (f < 0 && errno == EINTR);
    if (f < 0) {
        err = errno;
        return false;
    }
    struct stat st;
    if (fstat(f, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(f);
        err = EISDIR;
        return false;
    }
    fd = f;
    buf.reset(new char[read_chunk]);
    err = 0;
    return true;
}

void text_file::open_text(std::string_view text) {
    close();
    from_memory = true;
    memory = text;
    buf.reset(new char[read_chunk]);
    err = 0;
}

void text_file::close() {
    if (fd >= 0) ::close(fd);  // read-only: nothing to lose on close
    fd = -1;
    from_memory = false;
    memory = {};
    memory_pos = 0;
    buf.reset();
    begin = end = 0;
    at_eof = false;
    held_cr = false;
    dos_lines = false;
    carry = std::string();
}

bool text_file::rewind() {
    if (!is_open()) return false;
    if (fd >= 0 && lseek(fd, 0, SEEK_SET) < 0) {
        err = errno;
        return false;
    }
    memory_pos = 0;
    begin = end = 0;
    at_eof = false;
    held_cr = false;
    dos_lines = false;
    carry.clear();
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
            ssize_t r;
            do r = ::read(fd, b + kept, read_chunk - kept);
            while (r < 0 && errno == EINTR);
            if (r < 0) {
                err = errno;
                return false;
            }
            n = static_cast<std::size_t>(r);
        }
        if (n == 0) at_eof = true;  // a kept CR ends the file: it goes like any CR
        n += kept;
        if (const void* z = std::memchr(b, ctrl_z, n)) {
            n = static_cast<std::size_t>(static_cast<const char*>(z) - b);
            at_eof = true;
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
            const void* lf = memrchr(from, '\n', static_cast<std::size_t>(stop - from));
            upto = lf ? static_cast<const char*>(lf) + 1 : from;
            break;
        }
        const void* before = memrchr(from, '\n', static_cast<std::size_t>(bracket - from));
        const char* const line = before ? static_cast<const char*>(before) + 1 : from;
        const char* const lf = static_cast<const char*>(std::memchr(bracket, '\n', static_cast<std::size_t>(stop - bracket)));
        // The line with the "[" joins the run only when the caller lets it,
        // and only when it is whole here (its CR is right before the LF).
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

// What the signal handler needs, kept where it may read it safely.
constexpr int caught_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int n_caught = sizeof caught_signals / sizeof caught_signals[0];
char armed_path[PATH_MAX];
volatile sig_atomic_t armed = 0;
volatile sig_atomic_t interrupted = 0;
struct sigaction previous[n_caught];
bool installed[n_caught];

// Removes the temporary, then hands the signal to whoever had it before us:
// the default action ends the program, the program's own handler runs.
extern "C" void remove_temp_on_signal(int sig) {
    const int saved_errno = errno;
    if (armed) {
        unlink(armed_path);
        armed = 0;
        interrupted = 1;
    }
    for (int i = 0; i < n_caught; ++i) {
        if (caught_signals[i] == sig && installed[i]) {
            sigaction(sig, &previous[i], nullptr);
            installed[i] = false;
        }
    }
    raise(sig);
    errno = saved_errno;
}

void arm(const std::string& path) {
    std::memcpy(armed_path, path.c_str(), path.size() + 1);
    interrupted = 0;
    armed = 1;
    for (int i = 0; i < n_caught; ++i) {
        struct sigaction old;
        if (sigaction(caught_signals[i], nullptr, &old) != 0) continue;
        // A signal the user chose to ignore (nohup) should not stop a save.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = remove_temp_on_signal;
        sigemptyset(&sa.sa_mask);
        previous[i] = old;
        installed[i] = true;
        if (sigaction(caught_signals[i], &sa, nullptr) != 0) installed[i] = false;
    }
}

void unarm() {
    armed = 0;
    for (int i = 0; i < n_caught; ++i) {
        if (installed[i]) {
            installed[i] = false;
            sigaction(caught_signals[i], &previous[i], nullptr);
        }
    }
}

std::string dir_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows `path` through any symbolic links to the file they end in, which
// need not exist yet.  Fills `st` and `exists` for that file.
int resolve(const char* path, std::string& out, struct stat& st, bool& exists) {
    std::string cur = path;
    for (int hops = 0; hops < 40; ++hops) {
        if (lstat(cur.c_str(), &st) != 0) {
            if (errno != ENOENT) return errno;
            exists = false;
            out = cur;
            return 0;
        }
        if (!S_ISLNK(st.st_mode)) {
            exists = true;
            out = cur;
            return 0;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(cur.c_str(), link, sizeof link);
        if (n < 0) return errno;
        if (static_cast<std::size_t>(n) >= sizeof link) return ENAMETOOLONG;
        const std::string target(link, static_cast<std::size_t>(n));
        cur = target[0] == '/' ? target : dir_part(cur) + target;
    }
    return ELOOP;
}

bool write_all(int fd, const char* p, std::size_t n, int& err) {
    while (n) {
        if (const int e = injected(replace_step::write)) {
            err = e;
            return false;
        }
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            err = errno;
            return false;
        }
        if (w == 0) {
            err = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

bool replace_file::begin(const char* target, const char* temp_name) {
    abandon();
    err = 0;
    if (armed) {
        err = EBUSY;
        return false;
    }
    if (const int e = resolve(target, real_path, target_stat, target_existed)) {
        err = e;
        return false;
    }
    if (target_existed) {
        if (S_ISDIR(target_stat.st_mode)) {
            err = EISDIR;
            return false;
        }
        if (!S_ISREG(target_stat.st_mode)) {
            err = EINVAL;
            return false;
        }
        // Renaming needs only the directory; a file the user may not write
        // must still refuse the save.
        if (faccessat(AT_FDCWD, real_path.c_str(), W_OK, AT_EACCESS) != 0) {
            err = errno;
            return false;
        }
    }
    const std::string dir = dir_part(real_path);
    temp_path = dir + temp_name;
    dir_path = dir.empty() ? std::string(".") : dir;
    if (temp_path.size() >= PATH_MAX) {
        err = ENAMETOOLONG;
        return false;
    }
    // A temporary left by a crash may be anything, a link included: remove
    // the name itself, and refuse to follow whatever appears in its place.
    if (unlink(temp_path.c_str()) != 0 && errno != ENOENT) {
        err = errno;
        return false;
    }
    // Armed before the file exists, so no moment leaves it unguarded.
    arm(temp_path);
    if (const int e = injected(replace_step::create)) {
        unarm();
        err = e;
        return false;
    }
    const mode_t mode = target_existed ? (target_stat.st_mode & 07777) : 0666;
    int f;
    do f = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    while (f < 0 && errno == EINTR);
    if (f < 0) {
        err = errno;
        unarm();
        return false;
    }
    fd = f;
    if (target_existed) {
        // Owner first: changing it clears set-id bits, which fchmod restores.
        // Not every user may give a file away; that is allowed to fail.
        if (fchown(fd, target_stat.st_uid, target_stat.st_gid) != 0)
            (void)!fchown(fd, static_cast<uid_t>(-1), target_stat.st_gid);
        if (fchmod(fd, target_stat.st_mode & 07777) != 0) {
            err = errno;
            abandon();
            return false;
        }
    }
    buf.reset(new char[write_chunk]);
    used = 0;
    return true;
}

void replace_file::fail(int e) {
    if (!err) err = e;
}

bool replace_file::flush() {
    if (err || fd < 0) return false;
    const bool ok = write_all(fd, buf.get(), used, err);
    used = 0;
    return ok;
}

void replace_file::write(std::string_view s) {
    if (err || fd < 0) return;
    if (used + s.size() > write_chunk) {
        if (!flush()) return;
        if (s.size() >= write_chunk) {
            write_all(fd, s.data(), s.size(), err);
            return;
        }
    }
    std::memcpy(buf.get() + used, s.data(), s.size());
    used += s.size();
}

bool replace_file::restart() {
    if (err || fd < 0) return false;
    used = 0;
    if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        err = errno;
        return false;
    }
    return true;
}

void replace_file::write_line(std::string_view s) {
    if (!err && fd >= 0 && used + s.size() + 2 <= write_chunk) {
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
    if (fd < 0 && !err) err = EBADF;
    if (!err) flush();
    if (!err) {
        if (const int e = injected(replace_step::sync)) err = e;
        else if (fsync(fd) != 0) err = errno;
    }
    if (fd >= 0) {
        // The close can report a write that failed late (NFS, quotas).
        const int e = injected(replace_step::close);
        if (::close(fd) != 0 && !err) err = errno;
        if (e && !err) err = e;
        fd = -1;
    }
    if (!err && interrupted) err = EINTR;  // the handler already removed it
    if (!err) {
        if (const int e = injected(replace_step::rename)) {
            err = e;
        } else if (target_existed) {
            if (rename(temp_path.c_str(), real_path.c_str()) != 0) err = errno;
        } else {
            // Creating: someone else's file that appeared meanwhile wins.
            if (renameat2(AT_FDCWD, temp_path.c_str(), AT_FDCWD, real_path.c_str(),
                          RENAME_NOREPLACE) != 0) {
                if (errno == EINVAL || errno == ENOSYS) {
                    if (rename(temp_path.c_str(), real_path.c_str()) != 0) err = errno;
                } else {
                    err = errno;
                }
            }
        }
    }
    if (err) {
        abandon();
        return false;
    }
    disarm();
    // The new text is in place; making the rename itself durable is best
    // effort, since some file systems cannot sync a directory at all.
    const int d = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        (void)fsync(d);
        ::close(d);
    }
    return true;
}

void replace_file::disarm() {
    unarm();
    temp_path.clear();
    buf.reset();
    used = 0;
}

void replace_file::abandon() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    if (!temp_path.empty() && armed) unlink(temp_path.c_str());
    if (!temp_path.empty()) disarm();
}
