// The file layer's calls to a POSIX system (Linux first: renameat2 where
// the kernel has it).
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "fileerror.h"
#include "folder.h"
#include "sigchain.h"
#include "sysfile.h"

std::string error_text(int code) {
    if (const char* own = file_error::own_text(code)) return own;
    return std::strerror(code);
}

bool error_is_missing(int code) { return code == ENOENT; }

unsigned long sysfile::process_id() { return static_cast<unsigned long>(getpid()); }

int enter_folder(const char* dir) { return chdir(dir) == 0 ? 0 : errno; }

std::string current_folder() {
    char cwd[PATH_MAX];
    return getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string(".");
}

namespace {

// The file's own refusal of writes: no write bit for anyone (which root,
// who may write anything, must heed too, since the rename needs only the
// folder), or none this user has, or a file system mounted read-only.
bool refuses_writes(const char* path, const struct stat& st) {
    if ((st.st_mode & 0222) == 0) return true;
    return faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0 && (errno == EACCES || errno == EROFS);
}

}  // namespace

bool file_is_read_only(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && refuses_writes(path, st);
}

int folder_write_error(const char* folder) {
    return faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
}

namespace sysfile {

int interrupted_code() { return EINTR; }

namespace {

int fd_of(os_handle h) { return static_cast<int>(h); }

file_state state_from(const struct stat& st) {
    file_state s;
    if (!S_ISREG(st.st_mode)) {
        s.type = file_state::kind::unreadable;
        return s;
    }
    s.type = file_state::kind::regular;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.inode = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

// What a file that is there but is not a regular file gives.
int not_regular_error(const struct stat& st) { return S_ISDIR(st.st_mode) ? EISDIR : file_error::not_regular; }

}  // namespace

// ------------------------------------------------------------- reading

int open_read(const char* path, os_handle& h) {
    // Looked at before opening, so that no device is even opened (opening
    // some has effects of its own); checked again on the open file, which
    // may have been put in its place meanwhile.
    struct stat st;
    if (stat(path, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return not_regular_error(st);
    int f;
    // O_NONBLOCK: a FIFO put there meanwhile opens at once instead of
    // waiting for a writer.  It changes nothing for a regular file.
    do f = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    while (f < 0 && errno == EINTR);
    if (f < 0) return errno;
    const int e = fstat(f, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : not_regular_error(st);
    if (e) {
        ::close(f);
        return e;
    }
    h = f;
    return 0;
}

// A shared lock: while an exchange has the file at the temporary's name, a
// Save of another editor takes it for a live Save's, never for a crash's
// leftover to remove.  Where the file system has no locks, none is taken.
int open_pinned(const char* path, os_handle& h) {
    const int e = open_read(path, h);
    if (e == 0) (void)flock(fd_of(h), LOCK_SH | LOCK_NB);
    return e;
}

int read_some(os_handle h, char* buf, std::size_t cap, std::size_t& got) {
    ssize_t r;
    do r = ::read(fd_of(h), buf, cap);
    while (r < 0 && errno == EINTR);
    if (r < 0) return errno;
    got = static_cast<std::size_t>(r);
    return 0;
}

int seek_start(os_handle h) { return lseek(fd_of(h), 0, SEEK_SET) < 0 ? errno : 0; }

void close_read(os_handle h) { ::close(fd_of(h)); }

file_state state_of(os_handle h) {
    struct stat st;
    if (fstat(fd_of(h), &st) != 0) {
        file_state s;
        s.type = file_state::kind::unreadable;
        return s;
    }
    return state_from(st);
}

// ------------------------------------------------------------- replacing

namespace {

std::string dir_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The folder of `path` as the user would name it: its path without the
// last slash ("/" stays), or the absolute path of the current folder.
std::string folder_name(const std::string& path) {
    std::string dir = dir_part(path);
    if (dir.size() > 1) dir.pop_back();
    if (!dir.empty()) return dir;
    return current_folder();
}

// A refusal that the folder's permissions (or a read-only file system)
// make, rather than anything about the file itself.
bool folder_refuses(int e) { return e == EACCES || e == EROFS; }

failure about_target(int e) { return {e, about::target}; }

}  // namespace

failure resolve_target(const char* target, const char* temp_name, replace_paths& p) {
    std::string cur = target;
    struct stat st;
    for (int hops = 0;; ++hops) {
        if (hops == 40) return about_target(ELOOP);
        if (lstat(cur.c_str(), &st) != 0) {
            if (errno != ENOENT) return about_target(errno);
            p.exists = false;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            p.exists = true;
            break;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(cur.c_str(), link, sizeof link);
        if (n < 0) return about_target(errno);
        if (static_cast<std::size_t>(n) >= sizeof link) return about_target(ENAMETOOLONG);
        const std::string to(link, static_cast<std::size_t>(n));
        cur = to[0] == '/' ? to : dir_part(cur) + to;
    }
    p.real = cur;
    p.temp = dir_part(cur) + temp_name;
    p.folder = folder_name(cur);
    // The clean-up on a kill holds the name in a buffer of this size.
    if (p.temp.size() >= PATH_MAX) return {ENAMETOOLONG, about::temp};
    return {};
}

failure check_replaceable(const replace_paths& p) {
    struct stat st;
    if (stat(p.real.c_str(), &st) != 0) return about_target(errno);
    if (!S_ISREG(st.st_mode)) return about_target(not_regular_error(st));
    // Renaming needs only the folder, and root may write anything: a file
    // that nobody may write must still refuse the save, for everyone.
    if (refuses_writes(p.real.c_str(), st)) return about_target(file_error::read_only);
    if (faccessat(AT_FDCWD, p.real.c_str(), W_OK, AT_EACCESS) != 0) return about_target(errno);
    return {};
}

namespace {


failure about_temp(int e) { return {e, folder_refuses(e) ? about::folder : about::temp}; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the lock that marks a temporary as a live Save's: 0 when taken,
// EWOULDBLOCK when another holds it, or the system's refusal.  A file system
// that has no locks (some NFS and FUSE mounts) gives ENOLCK or EOPNOTSUPP.
int lock(int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno; }

bool no_locks_here(int e) { return e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS || e == EINVAL; }

// What stands at the temporary's name when a new one cannot be made there.
enum class found { gone, stale, live, failed };

// Whether a leftover nobody holds is another program's file being written
// right now: written within the last leftover_quiet_ms (or in the future,
// by a clock that differs), or of another size than at the first look.
bool being_written(const struct stat& first, const struct stat& now) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    const long long age_ms = (static_cast<long long>(t.tv_sec) - now.st_mtim.tv_sec) * 1000 +
                             (t.tv_nsec - now.st_mtim.tv_nsec) / 1000000;
    return age_ms < leftover_quiet_ms || first.st_size != now.st_size;
}

// Removes a leftover judged a crash's.
found remove_leftover(const std::string& temp, failure& f) {
    if (unlink(temp.c_str()) == 0 || errno == ENOENT) return found::stale;
    f = about_temp(errno);
    return found::failed;
}

found refuse_leftover(int code, failure& f) {
    f = {code, about::temp};
    return found::failed;
}

// A leftover regular file, opened as `t` (or not, -1, with errno): a live
// Save holds the lock on it; one nobody holds is removed while holding its
// lock, so that no live Save's can be taken for it, unless it has other
// names (removing this one would not free the others), the file system
// has no locks (it may be a live Save's), or another program is writing it.
found clear_regular(const std::string& temp, const struct stat& first, int t, failure& f) {
    if (t < 0 && errno == ENOENT) return found::gone;
    // A temporary this user cannot even read is no Save of this user's (it
    // takes the mode of a rules.ini the Save could read): a crash's.
    if (t < 0 && errno == EACCES && first.st_nlink == 1)
        return being_written(first, first) ? refuse_leftover(file_error::being_written, f) : remove_leftover(temp, f);
    if (t < 0 && errno == EACCES) return refuse_leftover(file_error::other_links, f);
    if (t < 0) {
        f = about_temp(errno);
        return found::failed;
    }
    struct stat now, there;
    const int l = lock(t);
    const bool still = l == 0 && fstat(t, &now) == 0 && lstat(temp.c_str(), &there) == 0 && same_file(now, there);
    found what = found::failed;
    if (l == EWOULDBLOCK) what = found::live;
    else if (l == 0 && !still) what = found::gone;
    else if (l != 0) refuse_leftover(no_locks_here(l) ? file_error::no_locks : l, f);
    else if (now.st_nlink > 1) refuse_leftover(file_error::other_links, f);
    else if (being_written(first, now)) refuse_leftover(file_error::being_written, f);
    else what = remove_leftover(temp, f);
    ::close(t);
    return what;
}

// Looks at an existing temporary: a symbolic link is removed, itself,
// never followed; a regular file as clear_regular() says; anything else (a
// FIFO, a device, a folder) is refused with its reason.
found clear_stale(const std::string& temp, failure& f) {
    struct stat st;
    if (lstat(temp.c_str(), &st) != 0) {
        if (errno == ENOENT) return found::gone;
        f = about_temp(errno);
        return found::failed;
    }
    if (S_ISLNK(st.st_mode)) return remove_leftover(temp, f);
    if (!S_ISREG(st.st_mode)) return refuse_leftover(not_regular_error(st), f);
    const int t = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return clear_regular(temp, st, t, f);
}

// Copies what the old file carries beside its bytes to the new one: its
// extended attributes, which hold POSIX ACLs, an SELinux label and users'
// notes.  Best effort: a file system without them, or a name this user may
// not set (a label only root may give), leaves the new file without it.
void copy_extended_attributes(const char* from, int to) {
#if defined(__linux__)
    const ssize_t n = llistxattr(from, nullptr, 0);
    if (n <= 0) return;
    std::string names(static_cast<std::size_t>(n), '\0');
    const ssize_t got = llistxattr(from, names.data(), names.size());
    if (got <= 0) return;
    names.resize(static_cast<std::size_t>(got));
    std::string value;
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        const ssize_t size = lgetxattr(from, name, nullptr, 0);
        if (size < 0) continue;
        value.resize(static_cast<std::size_t>(size));
        const ssize_t v = lgetxattr(from, name, value.data(), value.size());
        if (v >= 0) (void)fsetxattr(to, name, value.data(), static_cast<std::size_t>(v), 0);
    }
#else
    (void)from;
    (void)to;
#endif
}

}  // namespace

void pause_ms(int ms) {
    struct timespec t {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

failure create_temp(const replace_paths& p, os_handle& h, os_handle& keeper) {
    struct stat target;
    const bool like_target = p.exists && stat(p.real.c_str(), &target) == 0;
    const mode_t mode = like_target ? (target.st_mode & 07777) : 0666;
    int f = -1;
    for (other_save_wait wait;;) {
        do f = ::open(p.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        while (f < 0 && errno == EINTR);
        if (f >= 0) {
            // Ours only once locked and still at the name: a Save that took
            // it for a crash's between the create and the lock has removed it.
            // Where the file system has no locks it is ours unlocked, and
            // no other Save removes it (clear_stale).
            struct stat mine, there;
            const bool locked = lock(f) != EWOULDBLOCK;
            if (locked && fstat(f, &mine) == 0 && lstat(p.temp.c_str(), &there) == 0 && same_file(mine, there)) break;
            ::close(f);
            f = -1;
            if (!wait.pause()) return {file_error::save_in_progress, about::temp};
            continue;
        }
        if (errno != EEXIST) return about_temp(errno);
        failure fail;
        const found what = clear_stale(p.temp, fail);
        if (what == found::failed) return fail;
        if (what == found::live && !wait.pause()) return {file_error::save_in_progress, about::temp};
    }
    if (like_target) {
        // Owner first: changing it clears set-id bits, which fchmod restores.
        // Not every user may give a file away; that is allowed to fail.
        if (fchown(f, target.st_uid, target.st_gid) != 0) (void)!fchown(f, static_cast<uid_t>(-1), target.st_gid);
        if (fchmod(f, target.st_mode & 07777) != 0) {
            const int e = errno;
            unlink(p.temp.c_str());
            ::close(f);
            return {e, about::temp};
        }
        copy_extended_attributes(p.real.c_str(), f);
    }
    // The lock belongs to the open file, which a second descriptor keeps
    // after the writing one is closed, up to the rename.
    const int keep = fcntl(f, F_DUPFD_CLOEXEC, 0);
    if (keep < 0) {
        const int e = errno;
        unlink(p.temp.c_str());
        ::close(f);
        return {e, about::temp};
    }
    h = f;
    keeper = keep;
    return {};
}

int temp_is_ours(const replace_paths& p, os_handle keeper) {
    struct stat mine, there;
    if (fstat(fd_of(keeper), &mine) != 0) return errno;
    if (lstat(p.temp.c_str(), &there) != 0) return errno;
    return same_file(mine, there) ? 0 : ENOENT;
}

int write_all(os_handle h, const char* data, std::size_t n) {
    while (n) {
        const ssize_t w = ::write(fd_of(h), data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (w == 0) return ENOSPC;
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

int flush_to_disk(os_handle h) { return fsync(fd_of(h)) != 0 ? errno : 0; }

int close_written(os_handle h) { return ::close(fd_of(h)) != 0 ? errno : 0; }

failure put_in_place(const replace_paths& p, os_handle) {
    int e = 0;
    if (p.exists) {
        if (rename(p.temp.c_str(), p.real.c_str()) != 0) e = errno;
    } else if (renameat2(AT_FDCWD, p.temp.c_str(), AT_FDCWD, p.real.c_str(), RENAME_NOREPLACE) != 0) {
        // Creating: someone else's file that appeared meanwhile wins, where
        // the file system can tell.
        if (errno == EINVAL || errno == ENOSYS) {
            if (rename(p.temp.c_str(), p.real.c_str()) != 0) e = errno;
        } else {
            e = errno;
        }
    }
    if (e) return {e, folder_refuses(e) || e == EPERM ? about::folder : about::target};
    return {};
}

// A rename here is refused for good or done: nobody holds a file against it.
bool held_for_a_moment(int) { return false; }

int exchange(const replace_paths& p) {
    return renameat2(AT_FDCWD, p.temp.c_str(), AT_FDCWD, p.real.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

// Some network and FUSE file systems, and kernels before 3.15.
bool exchange_unsupported(int e) { return e == EINVAL || e == ENOSYS; }

int remove_exchanged(const replace_paths& p) { return unlink(p.temp.c_str()) == 0 ? 0 : errno; }

int exchange_back(const replace_paths& p) {
    if (exchange(p) == 0) return 0;
    return rename(p.temp.c_str(), p.real.c_str()) == 0 ? 0 : errno;
}

void release_temp(os_handle keeper) { ::close(fd_of(keeper)); }

void flush_folder(const replace_paths& p) {
    const std::string dir = dir_part(p.real);
    const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d >= 0) {
        (void)fsync(d);
        ::close(d);
    }
}

// ------------------------------------------------------------- clean-up on a kill

namespace {

// What the signal handler needs, kept where it may read it safely.
char armed_path[PATH_MAX];
volatile sig_atomic_t armed = 0;
volatile sig_atomic_t interrupted = 0;
bool guarding = false;  // a replace is under way; changed by the program only, never by the handler

// Removes the temporary, then hands the signal on along the chain: the
// terminal's guard gives the terminal back, the action before them all
// ends the program.
extern "C" void remove_temp_on_signal(int sig) {
    const int saved_errno = errno;
    if (armed) {
        unlink(armed_path);
        armed = 0;
        interrupted = 1;
    }
    errno = saved_errno;
    sigchain_forward(sig);
}

}  // namespace

void hold_ending_requests() { sigchain_hold(); }

void release_ending_requests() { sigchain_release(); }

bool temp_guarded() { return guarding; }

void guard_temp(const std::string& path, os_handle) {
    std::memcpy(armed_path, path.c_str(), path.size() + 1);  // resolve_target checked the size
    interrupted = 0;
    guarding = true;
    armed = 1;
    // A signal the user chose to ignore (nohup) stays ignored: it does not
    // stop a save.
    sigchain_push(remove_temp_on_signal);
}

bool temp_removed_by_guard() { return interrupted; }

void remove_guarded_temp() {
    if (armed) unlink(armed_path);
}

void unguard_temp() {
    armed = 0;
    guarding = false;
    sigchain_pop(remove_temp_on_signal);
}

// ------------------------------------------------------------- the state folder

namespace {

// Where the state folder's parent is: $XDG_STATE_HOME when absolute (the
// XDG rules ignore a relative one), else ~/.local/state; empty without a
// home to put it in.
std::string state_home() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const struct passwd* pw = getpwuid(geteuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || home[0] != '/') return {};
    return std::string(home) + "/.local/state";
}

// Makes each missing folder on the way to `path`, and `path`, as the user's
// own (0700, as the XDG rules ask of the folders they name).
int make_folders(const std::string& path) {
    for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return errno;
        if (at == std::string::npos) return 0;
    }
}

bool same_state_file(int dir, const std::string& name, int fd) {
    struct stat there, mine;
    return fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &mine) == 0 &&
           same_file(there, mine);
}

// Holds the open file `fd` for good, as the file at `name`: locked, and
// still the file that name names (not one removed or replaced meanwhile).
int hold(int dir, const std::string& name, int fd) {
    const int l = lock(fd);
    if (l == EWOULDBLOCK) return file_error::in_use;
    if (l != 0) return no_locks_here(l) ? file_error::no_locks : l;
    return same_state_file(dir, name, fd) ? 0 : ENOENT;
}

}  // namespace

int open_state_folder(std::string& path, os_handle& dir) {
    const std::string home = state_home();
    if (home.empty()) {
        path = "$XDG_STATE_HOME";
        return ENOENT;
    }
    path = home + "/dvedit";
    if (const int e = make_folders(path)) return e;
    const int d = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (d < 0) return errno;
    struct stat st;
    int e = fstat(d, &st) != 0 ? errno : st.st_uid != geteuid() ? EACCES : 0;
    // Another user's values have no business here, nor ours in their reach.
    if (!e && (st.st_mode & 077) != 0 && fchmod(d, 0700) != 0) e = errno;
    if (!e && faccessat(d, ".", W_OK | X_OK, AT_EACCESS) != 0) e = errno;
    if (e) {
        ::close(d);
        return e;
    }
    dir = d;
    return 0;
}

void close_state_folder(os_handle dir) { ::close(fd_of(dir)); }

std::string state_path_of(const std::string& path, const std::string& name) { return path + "/" + name; }

std::vector<std::string> state_names(const std::string&, os_handle dir) {
    std::vector<std::string> out;
    const int d = fcntl(fd_of(dir), F_DUPFD_CLOEXEC, 0);
    DIR* list = d < 0 ? nullptr : fdopendir(d);
    if (!list) {
        if (d >= 0) ::close(d);
        return out;
    }
    rewinddir(list);
    while (const dirent* e = readdir(list)) {
        struct stat st;
        if (fstatat(fd_of(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            out.emplace_back(e->d_name);
    }
    closedir(list);
    return out;
}

int hold_state_file(const std::string&, os_handle dir, const std::string& name, os_handle& h) {
    const int f = openat(fd_of(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (f < 0) return errno == ELOOP ? file_error::not_regular : errno;
    struct stat st;
    int e = fstat(f, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : not_regular_error(st);
    if (!e) e = hold(fd_of(dir), name, f);
    if (e) {
        ::close(f);
        return e;
    }
    h = f;
    return 0;
}

int create_state_file(const std::string&, os_handle dir, const std::string& name, os_handle& h) {
    int f;
    do f = openat(fd_of(dir), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (f < 0 && errno == EINTR);
    if (f < 0) return errno;
    if (const int e = hold(fd_of(dir), name, f)) {
        unlinkat(fd_of(dir), name.c_str(), 0);
        ::close(f);
        return e;
    }
    h = f;
    return 0;
}

bool name_taken(int code) { return code == EEXIST; }

int rename_state_file(const std::string&, os_handle dir, const std::string& temp_name, const std::string& name,
                      os_handle, os_handle& old) {
    const int d = fd_of(dir);
    if (old != no_handle) {
        // The new file is locked before it takes the name and the old one
        // after it lost it: whoever opens the name finds it held.
        if (renameat(d, temp_name.c_str(), d, name.c_str()) != 0) return errno;
        ::close(fd_of(old));
        old = no_handle;
        return 0;
    }
    if (renameat2(d, temp_name.c_str(), d, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that cannot rename without replacing: a second name,
    // which cannot replace either, then the temporary's goes.
    if (linkat(d, temp_name.c_str(), d, name.c_str(), 0) != 0) return errno;
    unlinkat(d, temp_name.c_str(), 0);
    return 0;
}

int remove_state_file(const std::string&, os_handle dir, const std::string& name, os_handle h) {
    const int e = unlinkat(fd_of(dir), name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
    ::close(fd_of(h));
    return e;
}

void release_state_file(os_handle h) { ::close(fd_of(h)); }

void flush_state_folder(const std::string&, os_handle dir) { (void)fsync(fd_of(dir)); }

}  // namespace sysfile
