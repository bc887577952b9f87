// A natural race, to count what a Save undoes of another program's changes:
// Saves of rules.ini in a loop against a second process that changes the
// file every millisecond or so, by renaming its own copy over it or by
// rewriting it in place.  Each change of the other program carries a number
// one higher than the last (Note=); a Save merges only its own Cost into the
// file, so a Note that goes back, and is still back a moment later (a
// reader may see a refused Save's text for an instant before its exchange
// back), is a change overwritten.  Prints the other program's changes, how
// many were overwritten, and the Saves saved and refused.
//
//   save_race rename|inplace [fallback] [LINES [SECONDS]]   (in the current folder)
//
// `fallback` makes the exchange refused, as on a file system without one.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fileerror.h"
#include "iniedit.h"

namespace {

bool no_exchange = false;
int refuse_exchange(replace_step s) { return no_exchange && s == replace_step::exchange ? EINVAL : 0; }

std::string slurp(const char* path) {
    std::string s;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return s;
    char b[65536];
    for (std::size_t n; (n = std::fread(b, 1, sizeof b, f)) > 0;) s.append(b, n);
    std::fclose(f);
    return s;
}

long note_of(const std::string& t) {
    const std::size_t at = t.find("Note=");
    return at == std::string::npos ? -1 : std::atol(t.c_str() + at + 5);
}

std::string text(long note, int lines) {
    std::string t = "[TSLA]\r\nCost=7\r\nNote=" + std::to_string(note) + "\r\n";
    for (int i = 0; i < lines; ++i) t += "; a line of the rules file, copied as it is\r\n";
    return t;
}

void put(const char* path, const std::string& t, int flags) {
    const int d = open(path, O_WRONLY | flags, 0644);
    if (d < 0) return;
    (void)!write(d, t.data(), t.size());
    close(d);
}

// The other program: changes the file until `seconds` are over, and counts
// the changes of its own it finds overwritten.
[[noreturn]] void other_program(bool in_place, int lines, double seconds) {
    long last = 0, lost = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (note_of(slurp("rules.ini")) < last) {
            usleep(3000);
            if (note_of(slurp("rules.ini")) < last) ++lost;
        }
        const std::string t = text(++last, lines);
        if (in_place) {
            put("rules.ini", t, O_TRUNC);
        } else {
            put("theirs.new", t, O_CREAT | O_TRUNC);
            std::rename("theirs.new", "rules.ini");
        }
        usleep(200 + static_cast<useconds_t>(std::rand() % 800));
    }
    std::printf("other program: %ld changes, %ld overwritten\n", last, lost);
    std::fflush(stdout);
    _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const bool in_place = std::strcmp(argv[1], "inplace") == 0;
    int at = 2;
    if (argc > at && std::strcmp(argv[at], "fallback") == 0) {
        no_exchange = true;
        ++at;
    }
    const int lines = argc > at ? std::atoi(argv[at]) : 20000;
    const double seconds = argc > at + 1 ? std::atof(argv[at + 1]) : 10;
    put("def.ini", "[TSLA]\nCost=0\nNote=0\n", O_CREAT | O_TRUNC);
    put("rules.ini", text(0, lines), O_CREAT | O_TRUNC);
    const pid_t other = fork();
    if (other == 0) other_program(in_place, lines, seconds);
    replace_fault = refuse_exchange;
    long saved = 0, refused = 0, failed = 0;
    static ini store("def.ini");
    store.read_file();
    store.assign("rules.ini");
    store.readkey();
    for (long i = 0; waitpid(other, nullptr, WNOHANG) == 0; ++i) {
        store.changekey("TSLA", "Cost", std::to_string(100 + i % 50).c_str());
        if (store.write_file(app)) ++saved;
        else if (store.error() == file_error::changed_on_disk) ++refused;
        else {
            ++failed;
            store.readkey();
        }
    }
    std::printf("saves: %ld saved, %ld refused (changed on disk), %ld failed otherwise\n", saved, refused, failed);
    return 0;
}
