// The file layer's calls to Windows.  The program's narrow strings are
// UTF-8; every call goes through the wide-character API with the path
// converted, so a folder with letters outside the ANSI code page works.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fileerror.h"
#include "folder.h"
#include "sysfile.h"
#include "wide_text.h"

bool utf16_of(std::string_view utf8, std::wstring& utf16) {
    utf16.clear();
    if (utf8.empty()) return true;
    const int len = static_cast<int>(utf8.size());
    bool valid = true;
    int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), len, nullptr, 0);
    if (n <= 0) {
        valid = false;
        n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), len, nullptr, 0);
        if (n <= 0) return false;
    }
    utf16.resize(static_cast<std::size_t>(n));
    const int got = MultiByteToWideChar(CP_UTF8, valid ? MB_ERR_INVALID_CHARS : 0, utf8.data(), len, utf16.data(), n);
    utf16.resize(static_cast<std::size_t>(got > 0 ? got : 0));
    return valid && got == n;
}

std::string utf8_of(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    const int len = static_cast<int>(utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, utf16.data(), len, s.data(), n, nullptr, nullptr);
    return s;
}

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The longest path the wide API takes (with the \\?\ prefix).
constexpr std::size_t max_wide_path = 32768;

HANDLE handle_of(os_handle h) { return reinterpret_cast<HANDLE>(h); }
os_handle os_of(HANDLE h) { return reinterpret_cast<os_handle>(h); }
int last_error() { return static_cast<int>(GetLastError()); }

// A file just written is often held for a moment by a virus scanner, the
// search indexer or a cloud-sync client, which open it without sharing; the
// system then refuses others with a sharing violation, or with access denied
// while such a handle is open on a file being replaced.  A refusal that may
// be such a hold is tried again for about a second, as git for Windows does,
// before it counts.  `attempt` returns whether it succeeded, with the
// system's error set when not; that error is kept for the caller.
template <class F>
bool retry_while_in_use(F attempt) {
    static constexpr DWORD waits_ms[] = {1, 2, 5, 10, 20, 40, 60, 80, 100, 120, 160, 200, 200};  // 998 ms
    for (const DWORD wait : waits_ms) {
        if (attempt()) return true;
        const DWORD e = GetLastError();
        if (e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION && e != ERROR_ACCESS_DENIED) return false;
        Sleep(wait);
    }
    return attempt();
}

// CreateFileW through retry_while_in_use.
HANDLE create_file(const std::wstring& w, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    HANDLE f = INVALID_HANDLE_VALUE;
    retry_while_in_use([&] {
        f = CreateFileW(w.c_str(), access, share, nullptr, disposition, flags, nullptr);
        return f != INVALID_HANDLE_VALUE;
    });
    return f;
}

// From this length on a path goes to the system in its \\?\ form, which
// takes up to 32767 characters where the plain form stops at MAX_PATH (less
// for some calls: CreateDirectory leaves 12 for a file name).
constexpr std::size_t long_path = MAX_PATH - 12;

// The folder the program works in when its path is too long to be made the
// current directory, in \\?\ form; names without a folder are taken in it.
// Empty when the current directory is the folder.
std::wstring base_folder;

bool is_prefixed(const std::wstring& w) { return w.rfind(L"\\\\?\\", 0) == 0; }

bool is_relative(const std::wstring& w) {
    const bool drive = w.size() >= 2 && w[1] == L':';
    const bool rooted = !w.empty() && (w[0] == L'\\' || w[0] == L'/');
    return !drive && !rooted;
}

// The \\?\ form of a long path: absolute, with backslashes only, since the
// system takes such a name as it stands.
std::wstring long_form(const std::wstring& w) {
    if (is_prefixed(w)) return w;
    if (!base_folder.empty() && is_relative(w)) {
        if (w == L".") return base_folder;
        std::wstring in = w;
        for (wchar_t& c : in) if (c == L'/') c = L'\\';
        return base_folder + L'\\' + in;
    }
    if (w.size() < long_path) return w;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return w;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n) return w;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// A path of the program's (UTF-8) in the form the wide API takes: UTF-16,
// long ones (or any name in a long working folder) as \\?\ paths.  False
// (ERROR_NO_UNICODE_TRANSLATION) for bytes that are not UTF-8, rather than
// guessing a code page.
bool widen(const std::string& s, std::wstring& w) {
    if (!utf16_of(s, w)) return false;
    if (!w.empty()) w = long_form(w);
    return true;
}

std::uint64_t join(DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; }

// What opening a folder as a file gives on Windows (and under Wine): the
// system has no code of its own for it that every version can describe.
constexpr int folder_error = ERROR_ACCESS_DENIED;

// The path names something to read or write as a file: not a folder.  A
// name that is not there gives the system's error.
int plain_file_attributes(const std::wstring& w, DWORD& attrs) {
    attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return folder_error;
    return 0;
}

// A handle that closes itself, for the handles that do not outlive a call.
struct scoped_handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    explicit scoped_handle(HANDLE x) : h(x) {}
    scoped_handle(const scoped_handle&) = delete;
    scoped_handle& operator=(const scoped_handle&) = delete;
    ~scoped_handle() {
        if (ok()) CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE; }
};

// Whether an open handle is a file on a disk: not a console, a pipe, a
// device or a folder.
int check_disk_file(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_DISK) return file_error::not_regular;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return last_error();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return folder_error;
    return 0;
}


// Whether the working folder lies in one of the Program Files folders,
// where Windows lets only administrators write.
bool under_program_files(std::wstring folder) {
    if (is_prefixed(folder) && folder.rfind(L"\\\\?\\UNC\\", 0) != 0) folder.erase(0, 4);
    for (const wchar_t* var : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432"}) {
        wchar_t dir[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(var, dir, MAX_PATH);
        if (n == 0 || n >= MAX_PATH) continue;
        if (folder.size() < n) continue;
        if (CompareStringOrdinal(folder.c_str(), static_cast<int>(n), dir, static_cast<int>(n), TRUE) != CSTR_EQUAL)
            continue;
        if (folder.size() == n || folder[n] == L'\\') return true;
    }
    return false;
}

std::wstring working_folder();

}  // namespace

std::string error_text(int code) {
    if (const char* own = file_error::own_text(code)) return own;
    // The reasons players meet most, in words that say what to do: another
    // program (the game, an editor, a sync client) holding the file, and a
    // game installed under Program Files.
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION)
        return "in use by another program: close it and try again";
    if (code == ERROR_DIRECTORY) return "not a folder";
    if (code == ERROR_ACCESS_DENIED && under_program_files(working_folder()))
        return "Windows lets no ordinary program write in Program Files";
    // In English where the system has it: the editor's screen and its
    // other texts are English, and its cells hold only what the console's
    // code page can draw, which a French or Russian message would not fit
    // letter for letter.  A system without English messages gives its own.
    wchar_t* msg = nullptr;
    constexpr DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    if (n == 0) {
        if (msg) LocalFree(msg);
        msg = nullptr;
        n = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    }
    std::string text = n && msg ? utf8_of(std::wstring_view(msg, n)) : std::string();
    if (msg) LocalFree(msg);
    // Messages come as sentences ending in a full stop and CR LF (Wine adds
    // a second CR), some over several lines: one line, no ending.
    std::string line;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == '\t') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == '.')) line.pop_back();
    if (line.empty()) line = "Unknown error " + std::to_string(code);
    return line;
}

bool error_is_missing(int code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

unsigned long sysfile::process_id() { return GetCurrentProcessId(); }

int enter_folder(const char* dir) {
    std::wstring w;
    if (!widen(dir, w)) return ERROR_NO_UNICODE_TRANSLATION;
    // An empty name would leave the program where it is: no folder is named.
    if (w.empty()) return ERROR_PATH_NOT_FOUND;
    if (!is_prefixed(w)) {
        if (!SetCurrentDirectoryW(w.c_str())) return last_error();
        base_folder.clear();
        return 0;
    }
    // Too long for a current directory, which Windows keeps within MAX_PATH:
    // the program's names are taken in it instead.
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    while (w.size() > 7 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    base_folder = w;
    return 0;
}

namespace {
// The folder the program works in, as the system names it; empty when it
// cannot be had.
std::wstring working_folder() {
    std::wstring w = base_folder;
    if (w.empty()) {
        const DWORD n = GetCurrentDirectoryW(0, nullptr);
        if (n == 0) return {};
        w.resize(n);
        const DWORD got = GetCurrentDirectoryW(n, w.data());
        if (got == 0 || got >= n) return {};
        w.resize(got);
        // "C:\" stays; other folders are named without the last separator.
        if (w.size() > 3 && w.back() == L'\\') w.pop_back();
    }
    return w;
}
}  // namespace

std::string current_folder() {
    std::wstring w = working_folder();
    if (w.empty()) return ".";
    // As the user writes it: without the \\?\ of a long one.
    if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) return utf8_of(L"\\" + w.substr(8));
    if (is_prefixed(w)) return utf8_of(w.substr(4));
    return utf8_of(w);
}

bool file_is_read_only(const char* path) {
    std::wstring w;
    if (!widen(path, w)) return false;
    const DWORD attrs = GetFileAttributesW(w.c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// A file of a name no Save uses, made for nobody to open and deleted by the
// system when closed, so that none is left behind even if the program ends
// in between.  A name taken (another editor asking at the same moment) is
// tried with the next number.
int folder_write_error(const char* folder) {
    std::wstring dir;
    if (!widen(folder, dir)) return ERROR_NO_UNICODE_TRANSLATION;
    if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    const DWORD pid = GetCurrentProcessId();
    for (int k = 0; k < 16; ++k) {
        const std::wstring probe = dir + L"dvedit-" + std::to_wstring(pid) + L"-" + std::to_wstring(k) + L".chk";
        HANDLE f = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            CloseHandle(f);
            return 0;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return last_error();
    }
    return ERROR_FILE_EXISTS;
}

namespace sysfile {

int interrupted_code() { return ERROR_OPERATION_ABORTED; }

// ------------------------------------------------------------- reading

namespace {

// Opens `path` for reading, sharing `share` with other programs, only when
// it is a file on a disk.  Looked at first, so that a folder gives its
// error without being opened; what is opened is checked again, since it
// may have been put in the name's place meanwhile, and a device (NUL, CON)
// has no attributes to go by or some that look like a file's.
int open_disk_file(const char* path, DWORD share, os_handle& h) {
    std::wstring w;
    if (!widen(path, w)) return ERROR_NO_UNICODE_TRANSLATION;
    DWORD attrs;
    if (const int e = plain_file_attributes(w, attrs); e == folder_error || error_is_missing(e)) return e;
    HANDLE f = create_file(w, GENERIC_READ, share, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (f == INVALID_HANDLE_VALUE) return last_error();
    if (const int e = check_disk_file(f)) {
        CloseHandle(f);
        return e;
    }
    h = os_of(f);
    return 0;
}

}  // namespace

// Others may go on reading, writing, renaming or deleting the file while it
// is read here: the program holds it only for moments.
int open_read(const char* path, os_handle& h) { return open_disk_file(path, share_all, h); }

// Sharing reading only: while a Save merges the file, whoever tries to
// write, rename or delete it gets a sharing violation.  The program's own
// rename needs the file free, so the Save closes this right before it.
int open_pinned(const char* path, os_handle& h) { return open_disk_file(path, FILE_SHARE_READ, h); }

int read_some(os_handle h, char* buf, std::size_t cap, std::size_t& got) {
    const DWORD want = cap > (1u << 30) ? (1u << 30) : static_cast<DWORD>(cap);
    DWORD n = 0;
    if (!ReadFile(handle_of(h), buf, want, &n, nullptr)) return last_error();
    got = n;
    return 0;
}

int seek_start(os_handle h) {
    LARGE_INTEGER zero{};
    return SetFilePointerEx(handle_of(h), zero, nullptr, FILE_BEGIN) ? 0 : last_error();
}

void close_read(os_handle h) { CloseHandle(handle_of(h)); }

file_state state_of(os_handle h) {
    file_state s;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(handle_of(h)) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle_of(h), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        s.type = file_state::kind::unreadable;
        return s;
    }
    s.type = file_state::kind::regular;
    s.device = info.dwVolumeSerialNumber;
    s.inode = join(info.nFileIndexHigh, info.nFileIndexLow);
    s.size = join(info.nFileSizeHigh, info.nFileSizeLow);
    // FILETIME counts 100 ns steps since 1601.
    s.mtime_ns = static_cast<std::int64_t>(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)) * 100;
    return s;
}

// ------------------------------------------------------------- replacing

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The folder part of `path` with its separator ("C:" for "C:rules.ini"),
// or "" for a bare name.
std::string dir_part(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// A path as the user would write it: without the \\?\ prefix that final
// paths come with.
std::string without_prefix(const std::string& path) {
    if (path.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + path.substr(8);
    if (path.rfind("\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

std::string full_path(const std::string& path) {
    std::wstring w;
    if (!widen(path.empty() ? std::string(".") : path, w)) return path;
    std::wstring out(MAX_PATH, L'\0');
    DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n >= out.size()) {
        out.resize(n);
        n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    }
    if (n == 0 || n >= out.size()) return path;
    out.resize(n);
    return utf8_of(out);
}

// The folder of `path` as the user would name it: its path without the
// last separator (a root such as "C:\" stays), or the full path of the
// current folder (of that drive, for "C:rules.ini").
std::string folder_name(const std::string& path) {
    std::string dir = without_prefix(dir_part(path));
    if (dir.empty()) return current_folder();
    if (dir.back() == ':') return without_prefix(full_path(dir));
    const bool root = dir.size() == 1 || (dir.size() == 3 && dir[1] == ':');
    if (!root && is_separator(dir.back())) dir.pop_back();
    return dir;
}

failure about_target(int e) { return {e, about::target}; }

// Where a file in the folder could not be made or removed because of the
// folder itself (its permissions, a write-protected disk) rather than
// anything standing at the name.
failure about_temp_or_folder(int e, const std::wstring& temp) {
    const bool folder_refuses = e == ERROR_ACCESS_DENIED || e == ERROR_WRITE_PROTECT;
    return {e, folder_refuses && GetFileAttributesW(temp.c_str()) == INVALID_FILE_ATTRIBUTES ? about::folder : about::temp};
}

// The file a link (or another kind of reparse point) at `w` ends in, as the
// system names it after following every link.
int final_path(const std::wstring& w, std::string& out) {
    scoped_handle f(CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!f.ok()) return last_error();
    std::wstring buf(MAX_PATH, L'\0');
    DWORD n = GetFinalPathNameByHandleW(f.h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    if (n >= buf.size()) {
        buf.resize(n);
        n = GetFinalPathNameByHandleW(f.h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
    }
    if (n == 0 || n >= buf.size()) return last_error();
    buf.resize(n);
    out = utf8_of(buf);
    return 0;
}

}  // namespace

failure resolve_target(const char* target, const char* temp_name, replace_paths& p) {
    std::wstring w;
    if (!widen(target, w)) return about_target(ERROR_NO_UNICODE_TRANSLATION);
    std::string real = target;
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        // A link that leads nowhere is a reparse point that exists, so this
        // is a name with nothing at all there.
        const int e = last_error();
        if (!error_is_missing(e)) return about_target(e);
        p.exists = false;
    } else {
        p.exists = true;
        // A symbolic link to a file: the text goes to the file it leads to,
        // and the link stays, as with links elsewhere.  Renaming over the
        // link's own name would turn it into a copy.
        if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
            if (const int e = final_path(w, real)) return about_target(e);
        }
    }
    p.real = real;
    p.temp = dir_part(real) + temp_name;
    p.folder = folder_name(real);
    std::wstring wt;
    if (!widen(p.temp, wt)) return {ERROR_NO_UNICODE_TRANSLATION, about::temp};
    // Longer than any path the wide API takes.
    if (wt.size() >= max_wide_path) return {ERROR_FILENAME_EXCED_RANGE, about::temp};
    return {};
}

failure check_replaceable(const replace_paths& p) {
    std::wstring w;
    if (!widen(p.real, w)) return about_target(ERROR_NO_UNICODE_TRANSLATION);
    DWORD attrs;
    if (const int e = plain_file_attributes(w, attrs)) return about_target(e);
    // The read-only attribute is the user's "do not change": the rename
    // would go through it, so it refuses the save itself.
    if (attrs & FILE_ATTRIBUTE_READONLY) return about_target(file_error::read_only);
    // Opening it as the rename will (to delete what is there) and for
    // writing asks the system both whether this user may change it and
    // whether another program (the game) holds it without sharing.
    scoped_handle f(create_file(w, GENERIC_WRITE | DELETE, share_all, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    if (!f.ok()) return about_target(last_error());
    if (const int e = check_disk_file(f.h)) return about_target(e);
    return {};
}

namespace {

std::uint64_t ticks_of(const FILETIME& t) { return join(t.dwHighDateTime, t.dwLowDateTime); }

// Whether a leftover is another program's file being written right now:
// open, but not by a Save (which shares no deletion: opening it for
// deletion is then refused, and the caller waits as for any Save), and
// written within the last leftover_quiet_ms (or in the future, by a clock
// that differs), or of another size than at the first look.
int being_written(const std::wstring& w) {
    WIN32_FILE_ATTRIBUTE_DATA first;
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &first)) return 0;
    if (first.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return 0;
    scoped_handle f(CreateFileW(w.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f.ok()) return GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : 0;
    BY_HANDLE_FILE_INFORMATION now;
    if (!GetFileInformationByHandle(f.h, &now)) return 0;
    FILETIME clock;
    GetSystemTimeAsFileTime(&clock);
    const std::uint64_t written = ticks_of(now.ftLastWriteTime);
    const bool recent = written + std::uint64_t{leftover_quiet_ms} * 10000 > ticks_of(clock);
    const bool resized = join(now.nFileSizeHigh, now.nFileSizeLow) != join(first.nFileSizeHigh, first.nFileSizeLow);
    return recent || resized ? file_error::being_written : 0;
}

// Removes a temporary left by a crash by its name; a link there is removed
// itself, never followed, and one marked read-only is still ours.  A live
// Save's cannot be removed: it is open without sharing its deletion.
int remove_stale(const std::wstring& w) {
    if (const int b = being_written(w)) return b;
    if (DeleteFileW(w.c_str())) return 0;
    int e = last_error();
    if (e == ERROR_ACCESS_DENIED) {
        const DWORD a = GetFileAttributesW(w.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY) && !(a & FILE_ATTRIBUTE_DIRECTORY) &&
            SetFileAttributesW(w.c_str(), a & ~DWORD{FILE_ATTRIBUTE_READONLY}))
            e = DeleteFileW(w.c_str()) ? 0 : last_error();
    }
    return error_is_missing(e) ? 0 : e;
}

}  // namespace

namespace {

// Gives the new file what the old one carried beside its bytes, as
// ReplaceFileW would: its creation time and its access rights (an explicit
// or protected DACL; inherited entries come from the folder again).  Best
// effort: what cannot be read or set is left as the system made it.
void carry_over(const std::wstring& old_file, HANDLE to) {
    scoped_handle from(CreateFileW(old_file.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, share_all, nullptr,
                                   OPEN_EXISTING, 0, nullptr));
    if (!from.ok()) return;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(from.h, &info)) SetFileTime(to, &info.ftCreationTime, nullptr, nullptr);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (GetSecurityInfo(from.h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd) !=
        ERROR_SUCCESS)
        return;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    const bool protect = GetSecurityDescriptorControl(sd, &control, &revision) && (control & SE_DACL_PROTECTED);
    SetSecurityInfo(to, SE_FILE_OBJECT,
                    DACL_SECURITY_INFORMATION |
                        (protect ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION),
                    nullptr, nullptr, dacl, nullptr);
    LocalFree(sd);
}

}  // namespace

void pause_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

failure create_temp(const replace_paths& p, os_handle& h, os_handle& keeper) {
    std::wstring w, wr;
    if (!widen(p.temp, w)) return {ERROR_NO_UNICODE_TRANSLATION, about::temp};
    // The new file takes the old one's hidden, system and archive marks.
    DWORD attrs = FILE_ATTRIBUTE_NORMAL;
    const bool like_old = p.exists && widen(p.real, wr);
    if (like_old) {
        const DWORD old = GetFileAttributesW(wr.c_str());
        constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (old != INVALID_FILE_ATTRIBUTES && (old & kept)) attrs = old & kept;
    }
    HANDLE f = INVALID_HANDLE_VALUE;
    for (other_save_wait wait;;) {
        if (const int e = remove_stale(w)) {
            if (e == file_error::being_written) return {e, about::temp};
            // Another Save's, open there.
            if (e != ERROR_SHARING_VIOLATION) return about_temp_or_folder(e, w);
            if (!wait.pause()) return {file_error::save_in_progress, about::temp};
            continue;
        }
        // CREATE_NEW fails if anything has appeared at the name (another
        // Save's, made since: looked at again).  Deleting is not shared, so
        // no other Save can remove it; DELETE lets this one rename it by
        // its handle, and remove it on a kill.
        f = create_file(w, GENERIC_WRITE | DELETE | WRITE_DAC, FILE_SHARE_READ, CREATE_NEW, attrs);
        if (f != INVALID_HANDLE_VALUE) break;
        const int e = last_error();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) return about_temp_or_folder(e, w);
        // Removed, but still there: another program (a scanner) holds the
        // leftover open with its deletion shared, and it goes only when
        // that program lets go.  Waited for as long as another Save.
        if (!wait.pause()) return {ERROR_SHARING_VIOLATION, about::temp};
    }
    if (like_old) carry_over(wr, f);
    HANDLE keep = INVALID_HANDLE_VALUE;
    if (!DuplicateHandle(GetCurrentProcess(), f, GetCurrentProcess(), &keep, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        const int e = last_error();
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(f, FileDispositionInfo, &gone, sizeof gone);
        CloseHandle(f);
        return {e, about::temp};
    }
    h = os_of(f);
    keeper = os_of(keep);
    return {};
}

// The temporary is renamed by its handle, so it is the file written
// whatever its name now names.
int temp_is_ours(const replace_paths&, os_handle) { return 0; }

int write_all(os_handle h, const char* data, std::size_t n) {
    while (n) {
        const DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
        DWORD done = 0;
        if (!WriteFile(handle_of(h), data, want, &done, nullptr)) return last_error();
        if (done == 0) return ERROR_DISK_FULL;
        data += done;
        n -= done;
    }
    return 0;
}

int flush_to_disk(os_handle h) { return FlushFileBuffers(handle_of(h)) ? 0 : last_error(); }

int close_written(os_handle h) { return CloseHandle(handle_of(h)) ? 0 : last_error(); }

failure put_in_place(const replace_paths& p, os_handle keeper) {
    std::wstring to;
    if (!widen(full_path(p.real), to)) return about_target(ERROR_NO_UNICODE_TRANSLATION);
    // One rename, which every reader sees whole: the old file or the new.
    // By the handle that kept the temporary, so no other Save can have put
    // its own file at the temporary's name meanwhile.  Without replacing, a
    // file that appeared meanwhile is kept and the rename fails.
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t);
    std::string block(bytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
    info->ReplaceIfExists = p.exists ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.c_str(), to.size() * sizeof(wchar_t));
    // A scanner holding a new name a moment is waited out here; one holding
    // the old file, by the caller, who looks at the file again before each
    // try (held_for_a_moment).
    const auto rename = [&] {
        return SetFileInformationByHandle(handle_of(keeper), FileRenameInfo, info, static_cast<DWORD>(bytes)) != 0;
    };
    if (!(p.exists ? rename() : retry_while_in_use(rename))) {
        // A new name in the folder needs the folder's leave; replacing a
        // file needs only DELETE on it, which check_replaceable got, so a
        // refusal there is about the file (opened by someone meanwhile).
        const int e = last_error();
        const bool folder = e == ERROR_WRITE_PROTECT || (!p.exists && e == ERROR_ACCESS_DENIED);
        // Replacing was refused while another program has the file open
        // (even only for reading): it is in use, whatever the code says.
        if (p.exists && e == ERROR_ACCESS_DENIED) return {ERROR_SHARING_VIOLATION, about::target};
        return {e, folder ? about::folder : about::target};
    }
    return {};
}

bool held_for_a_moment(int e) { return e == ERROR_SHARING_VIOLATION; }

// No exchange of two names in one step on Windows: the replace looks,
// holding the target without sharing writes, and then renames.
int exchange(const replace_paths&) { return ERROR_NOT_SUPPORTED; }

bool exchange_unsupported(int e) { return e == ERROR_NOT_SUPPORTED; }

int remove_exchanged(const replace_paths&) { return ERROR_NOT_SUPPORTED; }

int exchange_back(const replace_paths&) { return ERROR_NOT_SUPPORTED; }

void release_temp(os_handle keeper) { CloseHandle(handle_of(keeper)); }

// Windows has no flush of a folder of its own: the rename is the file
// system's to make durable.
void flush_folder(const replace_paths&) {}

// ------------------------------------------------------------- clean-up on a kill

namespace {

// The control handler runs on a thread of its own that the system starts:
// it reads only these, prepared before it is installed.
std::atomic<HANDLE> armed_handle{INVALID_HANDLE_VALUE};
std::atomic<bool> armed{false};
std::atomic<bool> marking{false};  // the handler is marking the temporary
std::atomic<bool> interrupted{false};
bool guarding = false;  // the program's own thread only
bool installed = false;

// The temporary is open without sharing its deletion (so that no other
// Save can remove it): it is removed through its own handle, gone for
// everyone at once and from the disk once that handle closes, which the end
// of the program does.
void mark_for_deletion(HANDLE h) {
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
}

// Ctrl-C, Ctrl-Break, the console window closed, logoff or shutdown: the
// temporary goes, and FALSE hands the event on to the next handler (the
// console end's, or the system's, which ends the program).
BOOL WINAPI remove_temp_on_event(DWORD) {
    marking = true;
    if (armed.exchange(false)) {
        mark_for_deletion(armed_handle);
        interrupted = true;
    }
    marking = false;
    return FALSE;
}

}  // namespace

void hold_ending_requests() {}

void release_ending_requests() {}

bool temp_guarded() { return guarding; }

void guard_temp(const std::string&, os_handle keeper) {
    armed_handle = handle_of(keeper);
    interrupted = false;
    guarding = true;
    armed = keeper != no_handle;
    // Handlers run last-installed first, so this one runs before the
    // program's own.  A process that ignores Ctrl-C gets no call for it.
    installed = SetConsoleCtrlHandler(remove_temp_on_event, TRUE) != 0;
}

bool temp_removed_by_guard() { return interrupted; }

// Marked before the guard is dropped: an event arriving in between then
// finds nothing left to do.  The handle stays open until the handler is
// done with it.
void remove_guarded_temp() {
    if (armed.exchange(false)) mark_for_deletion(armed_handle);
    while (marking) Sleep(0);
}

void unguard_temp() {
    armed = false;
    while (marking) Sleep(0);
    guarding = false;
    if (installed) SetConsoleCtrlHandler(remove_temp_on_event, FALSE);
    installed = false;
}

// ------------------------------------------------------------- the state folder

namespace {

// A file of the state folder, as the wide API takes it.
bool state_path(const std::string& folder, const std::string& name, std::wstring& w) {
    return widen(state_path_of(folder, name), w);
}

// Holds the open file as the held file: a file on a disk, not a link or
// any other reparse point, which the handle was opened on rather than
// through.
int check_state_file(HANDLE f) {
    if (const int e = check_disk_file(f)) return e;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(f, &info)) return last_error();
    return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? file_error::not_regular : 0;
}

}  // namespace

int open_state_folder(std::string& path, os_handle&) {
    wchar_t base[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", base, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        path = "%LOCALAPPDATA%";
        return n == 0 ? last_error() : ERROR_FILENAME_EXCED_RANGE;
    }
    const std::wstring w = std::wstring(base, n) + L"\\dvedit";
    path = utf8_of(w);
    if (!CreateDirectoryW(w.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return last_error();
    const DWORD attrs = GetFileAttributesW(w.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return last_error();
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    // A junction or a link in its place would take the values elsewhere.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_CANT_ACCESS_FILE;
    return folder_write_error(path.c_str());
}

void close_state_folder(os_handle) {}

std::string state_path_of(const std::string& path, const std::string& name) { return path + "\\" + name; }

std::vector<std::string> state_names(const std::string& path, os_handle) {
    std::vector<std::string> out;
    std::wstring pattern;
    if (!state_path(path, "*", pattern)) return out;
    WIN32_FIND_DATAW found;
    HANDLE list = FindFirstFileW(pattern.c_str(), &found);
    if (list == INVALID_HANDLE_VALUE) return out;
    do {
        constexpr DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
        if (!(found.dwFileAttributes & not_plain)) out.push_back(utf8_of(found.cFileName));
    } while (FindNextFileW(list, &found));
    FindClose(list);
    return out;
}

// Shared for reading only: a program that holds the file has it open for
// writing or deleting, which this refuses to share, so whichever comes
// second gets a sharing violation.
int hold_state_file(const std::string& path, os_handle, const std::string& name, os_handle& h) {
    std::wstring w;
    if (!state_path(path, name, w)) return ERROR_NO_UNICODE_TRANSLATION;
    HANDLE f = CreateFileW(w.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        const int e = last_error();
        return e == ERROR_SHARING_VIOLATION ? file_error::in_use : e;
    }
    if (const int e = check_state_file(f)) {
        CloseHandle(f);
        return e;
    }
    h = os_of(f);
    return 0;
}

int create_state_file(const std::string& path, os_handle, const std::string& name, os_handle& h) {
    std::wstring w;
    if (!state_path(path, name, w)) return ERROR_NO_UNICODE_TRANSLATION;
    HANDLE f = CreateFileW(w.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return last_error();
    h = os_of(f);
    return 0;
}

bool name_taken(int code) { return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS; }

// Renamed by its handle.  The old file, held without deletion shared, would
// refuse to be replaced even by its holder: it is let go right before.
int rename_state_file(const std::string& path, os_handle, const std::string&, const std::string& name,
                      os_handle temp, os_handle& old) {
    std::wstring to;
    if (!state_path(path, name, to)) return ERROR_NO_UNICODE_TRANSLATION;
    const bool replace = old != no_handle;
    if (replace) CloseHandle(handle_of(old));
    old = no_handle;
    const std::size_t bytes = sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t);
    std::string block(bytes, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, to.c_str(), to.size() * sizeof(wchar_t));
    const bool done = retry_while_in_use([&] {
        return SetFileInformationByHandle(handle_of(temp), FileRenameInfo, info, static_cast<DWORD>(bytes)) != 0;
    });
    return done ? 0 : last_error();
}

int remove_state_file(const std::string&, os_handle, const std::string&, os_handle h) {
    FILE_DISPOSITION_INFO gone{TRUE};
    const int e = SetFileInformationByHandle(handle_of(h), FileDispositionInfo, &gone, sizeof gone) ? 0 : last_error();
    CloseHandle(handle_of(h));
    return e;
}

void release_state_file(os_handle h) { CloseHandle(handle_of(h)); }

// As for a Save: the rename is the file system's to make durable.
void flush_state_folder(const std::string&, os_handle) {}

}  // namespace sysfile
