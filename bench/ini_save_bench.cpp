// Save benchmark: merges an edited store into generated rules.ini files of
// 1,000, 100,000 and 1,000,000 lines and prints, for each, the time of an
// ordinary save (an edited key the file has) and of one that must add a
// key inside a section, each as a ratio to the floor of a save that holds
// the file and looks once (write the held bytes to a new file, fsync it,
// read the file once more and compare, rename it over the file, fsync the
// folder), and beside it to the streaming floor (read the file once, write
// it once, fsync, rename, fsync the folder), both measured the same way in
// the same run; and the peak memory of a process that loads the file and
// saves it.  Run it under eatmydata to make fsync free, so that the figures
// are the program's and not the disk's.
//
//   [eatmydata] ini_save_bench [DIR]   (works in a fresh directory under DIR, default .)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fileerror.h"
#include "iniedit.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int held_topics = 71;  // the units the editor knows
const char* const key_names[] = {"Cost", "Armor", "Strength", "Sight", "TechLevel", "Speed", "Owner", "Primary"};

void die(const char* what) {
    std::perror(what);
    std::exit(1);
}

// A rules file of `lines` lines: sections of ten lines (topic line, eight
// keys, a comment), the first 71 of them the units the template holds.
void generate(const char* path, long lines) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f) die(path);
    long n = 0;
    for (long u = 0; n < lines; ++u) {
        std::fprintf(f, "[U%ld]\r\n", u);
        ++n;
        for (int k = 0; k < 8 && n < lines; ++k, ++n)
            std::fprintf(f, "%s=%ld\r\n", key_names[k], (u * 37 + k * 11) % 5000);
        if (n < lines) {
            std::fprintf(f, "; unit %ld, a comment the merge copies as it is\r\n", u);
            ++n;
        }
    }
    // On disk before any measuring, like a rules file that was there.
    if (std::fflush(f) != 0 || fsync(fileno(f)) != 0 || std::fclose(f) != 0) die(path);
}

void make_template() {
    std::FILE* f = std::fopen("def.ini", "wb");
    if (!f) die("def.ini");
    for (int u = 0; u < held_topics; ++u) {
        std::fprintf(f, "[U%d]\r\n", u);
        for (const char* k : key_names) std::fprintf(f, "%s=0\r\n", k);
        std::fprintf(f, "Power=0\r\n");  // a key no section of the file has
    }
    std::fclose(f);
}

double seconds_since(clock_type::time_point t0) {
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Reads the file once and writes its bytes once to `copy`, flushed.
void copy_synced(const char* path, const char* copy) {
    static std::vector<char> buf(64 * 1024);
    const int in = open(path, O_RDONLY);
    const int out = open(copy, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) die(copy);
    for (;;) {
        const ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0) die("read");
        if (n == 0) break;
        if (write(out, buf.data(), static_cast<std::size_t>(n)) != n) die("write");
    }
    if (fsync(out) != 0) die("fsync");
    close(out);
    close(in);
}

void rename_over(const char* path) {
    if (rename("replace.tmp", path) != 0) die("rename");
    const int d = open(".", O_RDONLY | O_DIRECTORY);
    fsync(d);
    close(d);
}

// The streaming floor: the file read once, its bytes written once to a new
// file and flushed, renamed over the file and the folder flushed: what any
// save that never leaves the file half written must at least do.
double replace_once(const char* path) {
    const auto t0 = clock_type::now();
    copy_synced(path, "replace.tmp");
    rename_over(path);
    return seconds_since(t0);
}

// Whether the file holds exactly `held`, read once in pieces.
bool holds(const char* path, const std::string& held) {
    static std::vector<char> buf(256 * 1024);
    const int in = open(path, O_RDONLY);
    if (in < 0) die(path);
    std::size_t at = 0;
    bool same = true;
    for (ssize_t n; same && (n = read(in, buf.data(), buf.size())) > 0; at += static_cast<std::size_t>(n))
        same = static_cast<std::size_t>(n) <= held.size() - at && std::memcmp(buf.data(), held.data() + at, static_cast<std::size_t>(n)) == 0;
    close(in);
    return same && at == held.size();
}

// The floor of a save that holds the file and looks once, as Save does: the
// held bytes written to a new file and flushed, the file read once more and
// compared with them, the new file renamed over it and the folder flushed.
double held_replace_once(const char* path, const std::string& held) {
    const auto t0 = clock_type::now();
    const int out = open("replace.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) die("replace.tmp");
    if (write(out, held.data(), held.size()) != static_cast<ssize_t>(held.size())) die("write");
    if (fsync(out) != 0) die("fsync");
    close(out);
    if (!holds(path, held)) die("the file changed");
    rename_over(path);
    return seconds_since(t0);
}

std::string slurp(const char* path) {
    std::string s;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) die(path);
    char b[65536];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
    std::fclose(f);
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The kinds of save measured.
enum class save_kind {
    ordinary,  // one edited key, which the file has
    adding,    // also one its section lacks: placed by what the store saw of the file
    unread,    // the same by a store that never read the file: a first pass finds the place
};

// Loads the template, and unless `unread` the values from rules.ini as it is
// now: a save refuses a file changed since the store saw it.
void load(ini& store, bool unread) {
    store = ini("def.ini");
    if (!store.read_file()) die("def.ini");
    store.assign("rules.ini");
    if (!unread && !store.readkey()) die("rules.ini");
}

// The start-up's reading: the template and the values from rules.ini.
double load_once(ini& store) {
    const auto t0 = clock_type::now();
    load(store, false);
    return seconds_since(t0);
}

// Loads (outside the time), edits and saves.
double save_once(ini& store, int round, save_kind kind) {
    load(store, kind == save_kind::unread);
    store.changekey("U40", "Cost", round % 2 ? "1234" : "4321");
    if (kind != save_kind::ordinary) store.changekey("U41", "Power", round % 2 ? "-10" : "-20");
    const auto t0 = clock_type::now();
    if (!store.write_file(app)) {
        std::fprintf(stderr, "save failed: %s\n", error_text(store.error()).c_str());
        std::exit(1);
    }
    return seconds_since(t0);
}

// The peak resident memory of this process, in KiB: VmHWM, which counts
// only what the program touched since it was started (ru_maxrss would also
// count the parent's pages the child had between fork and exec).
long own_peak_kib() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) die("/proc/self/status");
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    std::fclose(f);
    return kib;
}

// Peak resident memory, in KiB, of a fresh process (this program again,
// so that no page of this one counts) that loads the store and saves; it
// writes the figure to a pipe.
long peak_kib(save_kind kind) {
    std::fflush(nullptr);
    const std::string k = std::to_string(static_cast<int>(kind));
    int p[2];
    if (pipe(p) != 0) die("pipe");
    const pid_t pid = fork();
    if (pid < 0) die("fork");
    if (pid == 0) {
        dup2(p[1], STDOUT_FILENO);
        execl("/proc/self/exe", "ini_save_bench", "--peak", k.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    char b[64] = {};
    const ssize_t n = read(p[0], b, sizeof b - 1);
    close(p[0]);
    int st = 0;
    if (waitpid(pid, &st, 0) != pid || !WIFEXITED(st) || WEXITSTATUS(st) != 0 || n <= 0) die("child");
    return std::atol(b);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0) {
        static ini store("def.ini");
        save_once(store, 1, static_cast<save_kind>(std::atoi(argv[2])));
        std::printf("%ld\n", own_peak_kib());
        return 0;
    }
    std::string dir = std::string(argc > 1 ? argv[1] : ".") + "/ini-save-bench-XXXXXX";
    if (!mkdtemp(dir.data()) || chdir(dir.c_str()) != 0) die("work directory");
    make_template();
    std::printf("floor: the file held, its bytes written to a new file, fsync, the file read once more and\n"
                "compared, rename over it, fsync the folder; stream: the streaming floor (read once, write once,\n"
                "fsync, rename, fsync the folder) and the ordinary save's ratio to it\n"
                "save: one edited key the file has; adding: also one key its section lacks;\n"
                "unread: adding by a store that never read the file (it reads the file at the save)\n"
                "ratio: to the floor; times are medians; load: the start-up's reading of def.ini and\n"
                "rules.ini; peak: the largest of the three saves, budget: twice the file + 8 MiB\n\n");
    std::printf("%8s %9s %9s %8s %6s %9s %6s %9s %6s %10s %6s %8s %9s %10s\n", "lines", "file KiB", "floor ms",
                "save ms", "ratio", "adding ms", "ratio", "unread ms", "ratio", "stream ms", "ratio", "load ms",
                "peak KiB", "budget KiB");
    static ini store("def.ini");
    for (const long lines : {1000L, 100000L, 1000000L}) {
        const int rounds = lines >= 1000000 ? 11 : 21;
        std::vector<double> floor, stream, times[3], loads;
        for (int r = 0; r < rounds; ++r) {
            // Interleaved, each right after the file is generated afresh, so
            // that all find the disk and the page cache alike (whatever runs
            // first after a generate pays for the generated file's pages);
            // each save from a file without the added key.
            for (const save_kind kind : {save_kind::adding, save_kind::unread, save_kind::ordinary}) {
                generate("rules.ini", lines);
                const std::string held = slurp("rules.ini");
                floor.push_back(held_replace_once("rules.ini", held));
                generate("rules.ini", lines);
                stream.push_back(replace_once("rules.ini"));
                generate("rules.ini", lines);
                times[static_cast<int>(kind)].push_back(save_once(store, r, kind));
            }
            loads.push_back(load_once(store));
        }
        struct stat st {};
        stat("rules.ini", &st);
        const long file_kib = static_cast<long>(st.st_size / 1024);
        long peak = 0;
        for (const save_kind kind : {save_kind::ordinary, save_kind::adding, save_kind::unread})
            peak = std::max(peak, peak_kib(kind));
        const double fl = median(floor), sm = median(stream), sv = median(times[0]), sa = median(times[1]),
                     su = median(times[2]);
        std::printf("%8ld %9ld %9.2f %8.2f %6.2f %9.2f %6.2f %9.2f %6.2f %10.2f %6.2f %8.2f %9ld %10ld\n", lines,
                    file_kib, fl * 1e3, sv * 1e3, sv / fl, sa * 1e3, sa / fl, su * 1e3, su / fl, sm * 1e3, sv / sm,
                    median(loads) * 1e3, peak, 2 * file_kib + 8 * 1024);
    }
    for (const char* f : {"rules.ini", "def.ini", "replace.tmp", "tiniedit.tmp"}) unlink(f);
    if (chdir("..") == 0) rmdir(dir.c_str());
    return 0;
}
