#!/usr/bin/env python3
"""Screen benchmark: what dvedit sends to an 80x25 terminal, side by side
with dialog --menu and whiptail --menu showing the same entries.

Each program runs in its own pseudo-terminal of 80x25 with
TERM=xterm-256color, and this script plays the keyboard and counts every
byte the program writes:

  main menu (8 entries)   start-up bytes, bytes per Up or Down key that moves
                          the bar, bytes for Escape; time from start to the
                          first settled screen, time from Escape to exit, and
                          peak memory (ru_maxrss from wait4).
  structures (34 entries, 18 rows)
                          bytes per key that moves the bar inside the window,
                          and per key that scrolls it.

Under --cpu (on by default when valgrind is installed) each program also
runs under callgrind, and the instructions it executes per key are counted:
after every key has settled, callgrind_control dumps the counts gathered
since the previous key, so a figure holds everything the key cost, from
reading it to the last byte written.  Medians per key, dvedit beside dialog
and whiptail in the same run.

The "first settled screen" is the time of the last byte of the start-up
burst, measured from the fork; a burst ends when nothing more arrives for
--settle milliseconds (the wait itself is not counted).

  record editor          dvedit alone: the time from the Enter that accepts a
                          number to the last byte of the screen's answer, and
                          to its next read of a key (by then the journal of
                          unsaved values is written and flushed to disk),
                          with the journal and without it (a state folder
                          that cannot be made).

Every dvedit run keeps its journal in a scratch XDG_STATE_HOME.

Peak memory: a Python child would carry this interpreter's memory into the
figure (ru_maxrss survives exec), so the programs are started through a tiny
C launcher that forks, execs the program and reports the program's own
wait4 rusage and the moment it ended.

Usage: bench/screen_bench.py [--dvedit build/dvedit] [--runs 3] [--settle 200] [--accepts 10] [--no-cpu]
"""

import argparse
import fcntl
import os
import pty
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The screens' texts, as the end-to-end tests know them.
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from dvscreens import MAIN as MAIN_ENTRIES, STRUCTURES, TITLE  # noqa: E402
ROWS, COLS = 25, 80
TERM = "xterm-256color"
WINDOW = 18  # the rows of the structures list

# Targets for dvedit, with the hidden cursor resting on the selection (a
# move back to the bar's first cell after each paint): bytes on average
# for a main-menu bar move and a scrolling move of the structures list,
# and for any one key, a move inside the list included.
MAX_MOVE_BYTES = 45
MAX_INSIDE_BYTES = 70
MAX_SCROLL_BYTES = 80
MAX_ANY_MOVE_BYTES = 120
MAX_ESCAPE_MS = 50.0
MAX_PEAK_KIB = 3 * 1024
MAX_MOVE_INSTR = 100_000
MAX_LIST_INSTR = 150_000

LAUNCHER_C = r"""
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <errno.h>

/* launcher REPORT_FD PROGRAM ARGS...: runs PROGRAM as a child and writes
   "maxrss_kib wait_status exit_time" to REPORT_FD when it has ended; the time
   is CLOCK_MONOTONIC, the clock of Python's time.monotonic(). */
int main(int argc, char** argv) {
    if (argc < 3) return 127;
    int fd = atoi(argv[1]);
    pid_t pid = fork();
    if (pid < 0) return 127;
    if (pid == 0) {
        close(fd);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    signal(SIGINT, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    int st = 0;
    struct rusage ru;
    while (wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {}
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    dprintf(fd, "%ld %d %lld.%09ld\n", ru.ru_maxrss, st, (long long)ts.tv_sec, ts.tv_nsec);
    return 0;
}
"""


def log(*a):
    print(*a, file=sys.stderr, flush=True)


# ---------------------------------------------------------------- set-up

def ensure_dvedit(path):
    """The program to measure; the release build in build/ is made when it
    is what was asked for and is missing."""
    default = os.path.join(ROOT, "build", "dvedit")
    if os.access(path, os.X_OK):
        return os.path.abspath(path)
    if os.path.abspath(path) != default:
        sys.exit("not an executable: %s" % path)
    build = os.path.dirname(default)
    log("building dvedit (release) in %s ..." % build)
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j%d" % (os.cpu_count() or 2), "--target",
                    "dvedit"], check=True, stdout=subprocess.DEVNULL)
    return default


def ensure_tools(install):
    """dialog and whiptail, installed from Debian's packages if missing and
    allowed; a program that cannot be had is left out of the table."""
    missing = [p for p in ("dialog", "whiptail") if shutil.which(p) is None]
    if missing and install and shutil.which("apt-get"):
        sudo = [] if os.geteuid() == 0 else (["sudo", "-n"] if shutil.which("sudo") else None)
        if sudo is not None:
            log("installing %s ..." % " ".join(missing))
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            cmd = sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing
            if subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode != 0:
                subprocess.run(sudo + ["apt-get", "update", "-qq"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    have = {p: shutil.which(p) for p in ("dialog", "whiptail")}
    for p, where in have.items():
        if where is None:
            log("%s is not available: left out" % p)
    return {p: w for p, w in have.items() if w}


def build_launcher(tmp):
    cc = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if cc is None:
        log("no C compiler: peak memory will include this Python's fork image")
        return None
    src = os.path.join(tmp, "launcher.c")
    exe = os.path.join(tmp, "launcher")
    with open(src, "w") as f:
        f.write(LAUNCHER_C)
    r = subprocess.run([cc, "-O2", "-o", exe, src], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        log("launcher did not build (%s): peak memory will include this Python's fork image"
            % r.stdout.strip())
        return None
    return exe


# ---------------------------------------------------------------- one run

class Child:
    """A program on a fresh 80x25 pseudo-terminal."""

    # Where dvedit keeps its journal: a scratch folder of the run's own,
    # never the machine's (main() sets it).
    state_home = None

    def __init__(self, argv, cwd, launcher, state_home=None):
        env = {k: v for k, v in os.environ.items()
               if k not in ("LINES", "COLUMNS", "TMUX", "TMUX_PANE", "ESCDELAY")}
        env["TERM"] = TERM
        env["XDG_STATE_HOME"] = state_home or Child.state_home
        rfd, wfd = os.pipe()
        os.set_inheritable(wfd, True)
        self.t0 = time.monotonic()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.close(rfd)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
                os.chdir(cwd)
                if launcher:
                    os.execve(launcher, [launcher, str(wfd)] + argv, env)
                else:
                    os.execvpe(argv[0], argv, env)
            finally:
                os._exit(127)
        os.close(wfd)
        self.pid, self.fd, self.report_fd, self.launcher = pid, fd, rfd, launcher
        self.app_cursor = False  # DECCKM: arrows as ESC O x instead of ESC [ x
        self._tail = b""
        self.eof = False
        self.log = bytearray()
        self._waited = None

    def _scan(self, data):
        buf = self._tail + data
        on, off = buf.rfind(b"\x1b[?1h"), buf.rfind(b"\x1b[?1l")
        if on > off:
            self.app_cursor = True
        elif off > on:
            self.app_cursor = False
        self._tail = buf[-8:]

    def read_burst(self, quiet, first_wait):
        """Reads until `quiet` seconds pass without output, after waiting at
        most `first_wait` for the first byte.  Returns (bytes, time of the
        last byte or None)."""
        n, last = 0, None
        while not self.eof:
            now = time.monotonic()
            wait = (last + quiet - now) if last is not None else (self.t_wait_start + first_wait - now)
            if wait <= 0:
                break
            r, _, _ = select.select([self.fd], [], [], wait)
            if not r:
                break
            try:
                data = os.read(self.fd, 65536)
            except OSError:
                data = b""
            if not data:
                self.eof = True
                break
            last = time.monotonic()
            n += len(data)
            self.log += data
            self._scan(data)
        return n, last

    def burst(self, quiet, first_wait=1.0):
        self.t_wait_start = time.monotonic()
        return self.read_burst(quiet, first_wait)

    def key(self, name):
        seq = {"Up": b"\x1bOA" if self.app_cursor else b"\x1b[A",
               "Down": b"\x1bOB" if self.app_cursor else b"\x1b[B",
               "Enter": b"\r", "Escape": b"\x1b"}.get(name) or name.encode()
        os.write(self.fd, seq)

    def press(self, name, quiet):
        mark = len(self.log)
        self.key(name)
        n = self.burst(quiet)[0]
        self.last_output = bytes(self.log[mark:])
        return n

    def program_pid(self):
        if not self.launcher:
            return self.pid
        try:
            with open("/proc/%d/task/%d/children" % (self.pid, self.pid)) as f:
                kids = f.read().split()
            return int(kids[0]) if kids else None
        except OSError:
            return None

    def vm_hwm(self):
        pid = self.program_pid()
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except (OSError, TypeError):
            pass
        return None

    def escape_and_exit(self, timeout=5.0, last="Escape"):
        """`last` (Escape), the key that ends the program, then everything
        up to its end.  Returns (bytes, seconds from that key to exit, peak
        KiB, wait status)."""
        t_esc = time.monotonic()
        self.key(last)
        n = 0
        deadline = t_esc + timeout
        while not self.eof and time.monotonic() < deadline:
            self.t_wait_start = time.monotonic()
            got, _ = self.read_burst(0.05, deadline - time.monotonic())
            n += got
            if self._exited_nowait():
                # Drain what the terminal still holds.
                self.t_wait_start = time.monotonic()
                n += self.read_burst(0.02, 0.05)[0]
                break
        maxrss, status, t_exit = self._finish(timeout)
        return n, (t_exit - t_esc) if t_exit else None, maxrss, status

    def _exited_nowait(self):
        if self.launcher:
            r, _, _ = select.select([self.report_fd], [], [], 0)
            return bool(r)
        if self._waited is None:
            pid, st, ru = os.wait4(self.pid, os.WNOHANG)
            if pid:
                self._waited = (ru.ru_maxrss, st, time.monotonic())
        return self._waited is not None

    def _finish(self, timeout):
        if self.launcher:
            r, _, _ = select.select([self.report_fd], [], [], timeout)
            line = os.read(self.report_fd, 200).decode() if r else ""
            os.close(self.report_fd)
            os.waitpid(self.pid, 0)
            os.close(self.fd)
            if not line:
                return None, None, None
            rss, st, t = line.split()
            return int(rss), int(st), float(t)
        if self._waited is None:
            _, st, ru = os.wait4(self.pid, 0)
            self._waited = (ru.ru_maxrss, st, time.monotonic())
        os.close(self.report_fd)
        os.close(self.fd)
        return self._waited

    def kill(self):
        for sig in (15, 9):
            try:
                os.kill(self.pid, sig)
                pp = self.program_pid()
                if pp:
                    os.kill(pp, sig)
            except (OSError, TypeError):
                pass


# ---------------------------------------------------------------- scenarios

def main_menu_argv(tool):
    if tool == "dialog":
        return ["dialog", "--no-items", "--menu", TITLE, "16", "50", "8"] + MAIN_ENTRIES
    if tool == "whiptail":
        return (["whiptail", "--noitem", "--menu", TITLE, "16", "50", "8"]
                + [x for e in MAIN_ENTRIES for x in (e, "")])
    raise ValueError(tool)


def structures_argv(tool):
    # 25 rows hold an 18-row dialog list only without the shadow.
    if tool == "dialog":
        return ["dialog", "--no-shadow", "--no-items", "--menu", "Structures", "25", "50",
                str(WINDOW)] + STRUCTURES
    if tool == "whiptail":
        return (["whiptail", "--noitem", "--menu", "Structures", "25", "50", str(WINDOW)]
                + [x for e in STRUCTURES for x in (e, "")])
    raise ValueError(tool)


def main_menu_keys(rounds):
    """Entry 1 to 8 and back, no wrap, `rounds` times."""
    return (["Down"] * 7 + ["Up"] * 7) * rounds


def structures_keys():
    """(kind, key): Down from entry 1 to the window's last row, then
    scrolling to the end; Up back to the window's first row, then scrolling
    to entry 1."""
    n = len(STRUCTURES)
    return ([("inside", "Down")] * (WINDOW - 1) + [("scroll", "Down")] * (n - WINDOW)
            + [("inside", "Up")] * (WINDOW - 1) + [("scroll", "Up")] * (n - WINDOW))


def run_main_menu(argv, cwd, launcher, settle, rounds):
    c = Child(argv, cwd, launcher)
    try:
        c.t_wait_start = c.t0
        start_bytes, t_last = c.read_burst(settle, 10.0)
        first_screen = (t_last - c.t0) if t_last else None
        # Nothing should be sent while the screen just stands there.
        c.t_wait_start = time.monotonic()
        idle, _ = c.read_burst(1.0, 1.0)
        moves, worst = [], (0, b"")
        for key in main_menu_keys(rounds):
            moves.append(c.press(key, settle / 2))
            worst = max(worst, (moves[-1], c.last_output))
        hwm = c.vm_hwm()
        esc_bytes, esc_time, maxrss, status = c.escape_and_exit()
        return dict(start_bytes=start_bytes, first_screen=first_screen, idle=idle, moves=moves,
                    esc_bytes=esc_bytes, esc_time=esc_time, maxrss=maxrss, hwm=hwm,
                    status=status, worst=worst)
    except BaseException:
        c.kill()
        raise


def run_structures(argv, cwd, launcher, settle, is_dvedit):
    c = Child(argv, cwd, launcher)
    try:
        c.t_wait_start = c.t0
        c.read_burst(settle, 10.0)
        if is_dvedit:
            c.press("Enter", settle)  # main menu entry 1: the structures list
        got = {"inside": [], "scroll": []}
        worst = {"inside": (0, b""), "scroll": (0, b"")}
        for kind, key in structures_keys():
            got[kind].append(c.press(key, settle / 2))
            worst[kind] = max(worst[kind], (got[kind][-1], c.last_output))
        inside, scroll = got["inside"], got["scroll"]
        if is_dvedit:
            c.press("Escape", settle)
        c.escape_and_exit()
        return dict(inside=inside, scroll=scroll, worst=worst)
    except BaseException:
        c.kill()
        raise


def waits_for_input(pid):
    """Whether `pid` sleeps in a read of its standard input."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            if f.read().rsplit(")", 1)[1].split()[0] != "S":
                return False
        with open("/proc/%d/syscall" % pid) as f:
            call = f.read().split()
        return call[0] == "0" and call[1] == "0x0"
    except (OSError, IndexError):
        return False


def accept_number(c, pid, digit, settle):
    """In the record editor on Cost: Enter, a digit, and the Enter that
    accepts it.  Returns (seconds from that Enter to the last byte of the
    screen's answer, seconds to the program's next read of a key)."""
    c.press("Enter", settle)
    c.press(digit, settle)
    t0 = time.monotonic()
    c.key("Enter")
    answered = ready = None
    while ready is None or time.monotonic() - (answered or t0) < settle:
        r, _, _ = select.select([c.fd], [], [], 0.0002)
        if r:
            c.log += os.read(c.fd, 65536)
            answered = time.monotonic()
        elif answered is not None and ready is None and waits_for_input(pid):
            ready = time.monotonic()
        if time.monotonic() - t0 > 10:
            raise RuntimeError("no answer to Enter in 10 s")
    return answered - t0, ready - t0


def run_accepts(dvedit, cwd, launcher, settle, state_home, count):
    """Numbers typed into tesla coil's Cost and accepted, `count` times."""
    c = Child([dvedit], cwd, launcher, state_home)
    try:
        c.t_wait_start = c.t0
        c.read_burst(settle, 10.0)
        c.press("Enter", settle)  # the structures list
        for _ in range(STRUCTURES.index("tesla coil")):
            c.press("Down", settle / 4)
        c.press("Enter", settle)  # its record
        c.press("Down", settle / 4)  # Cost
        pid = c.program_pid()
        times = [accept_number(c, pid, str(k % 10), settle / 4) for k in range(count)]
        c.press("Escape", settle)
        c.press("Escape", settle)
        c.press("Escape", settle)  # the question at leaving
        c.escape_and_exit(last="n")  # N quits without saving; Esc would go back
        return times
    except BaseException:
        c.kill()
        raise


# ---------------------------------------------------------------- instructions

class Counted(Child):
    """A program under callgrind on its own 80x25 pseudo-terminal; dump()
    gives the instructions executed since the previous dump."""

    def __init__(self, argv, cwd, tmp, name):
        self.out = os.path.join(tmp, "callgrind.%s" % name)
        for f in os.listdir(tmp):
            if f.startswith(os.path.basename(self.out)):
                os.unlink(os.path.join(tmp, f))
        super().__init__(["valgrind", "-q", "--tool=callgrind", "--callgrind-out-file=" + self.out]
                         + argv, cwd, None)
        self.dumps = 0

    def burst(self, quiet, first_wait=10.0):
        # Everything runs many times slower under callgrind.
        return super().burst(quiet, first_wait)

    def dump(self, timeout=30.0):
        self.dumps += 1
        path = "%s.%d" % (self.out, self.dumps)
        subprocess.run(["callgrind_control", "-d", str(self.pid)], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=timeout)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with open(path) as f:
                    for line in f:
                        if line.startswith("totals:"):
                            return int(line.split()[1])
            except FileNotFoundError:
                pass
            time.sleep(0.02)  # callgrind may still be writing it
        raise RuntimeError("callgrind wrote no %s" % path)

    def quit(self):
        for _ in range(3):
            if self._exited_nowait():
                break
            self.key("Escape")
            self.burst(0.3)
        self._finish(10.0)


def count_main_menu(argv, cwd, tmp, name, settle):
    c = Counted(argv, cwd, tmp, name + ".main")
    try:
        c.t_wait_start = c.t0
        c.read_burst(settle, 60.0)
        c.dump()  # start-up, not counted
        moves = []
        for key in main_menu_keys(1):
            c.press(key, settle)
            moves.append(c.dump())
        c.quit()
        return moves
    except BaseException:
        c.kill()
        raise


def count_structures(argv, cwd, tmp, name, settle, is_dvedit):
    c = Counted(argv, cwd, tmp, name + ".structures")
    try:
        c.t_wait_start = c.t0
        c.read_burst(settle, 60.0)
        if is_dvedit:
            c.press("Enter", settle)
        c.dump()
        got = {"inside": [], "scroll": []}
        for kind, key in structures_keys():
            c.press(key, settle)
            got[kind].append(c.dump())
        c.quit()
        return got
    except BaseException:
        c.kill()
        raise


def median(xs):
    xs = [x for x in xs if x is not None]
    return statistics.median(xs) if xs else None


def fmt_ms(s):
    return "-" if s is None else "%.1f ms" % (s * 1000)


def fmt_kib(k):
    return "-" if k is None else "%.2f MiB" % (k / 1024)


def table(headers, rows):
    widths = [max(len(str(r[i])) for r in [headers] + rows) for i in range(len(headers))]
    line = "  ".join("%-*s" % (w, h) for w, h in zip(widths, headers))
    out = [line, "  ".join("-" * w for w in widths)]
    for r in rows:
        out.append("  ".join(("%-*s" if i == 0 else "%*s") % (w, v)
                             for i, (w, v) in enumerate(zip(widths, r))))
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--dvedit", default=os.path.join(ROOT, "build", "dvedit"),
                    help="program to measure (built in build/ if missing)")
    ap.add_argument("--runs", type=int, default=3, help="runs per program; times are medians")
    ap.add_argument("--rounds", type=int, default=3,
                    help="main menu: rounds of 7 Down and 7 Up per run")
    ap.add_argument("--settle", type=float, default=200, help="quiet time that ends a burst, ms")
    ap.add_argument("--accepts", type=int, default=10, help="numbers accepted per run")
    ap.add_argument("--no-install", action="store_true", help="do not apt-get dialog/whiptail")
    ap.add_argument("--no-cpu", action="store_true",
                    help="leave out the instruction counts (callgrind)")
    ap.add_argument("--cpu-settle", type=float, default=500,
                    help="quiet time that ends a burst under callgrind, ms")
    args = ap.parse_args()
    settle = args.settle / 1000
    cpu = not args.no_cpu and shutil.which("valgrind") and shutil.which("callgrind_control")
    if not args.no_cpu and not cpu:
        log("valgrind (callgrind) is not installed: instruction counts left out")

    dvedit = ensure_dvedit(args.dvedit)
    tools = ensure_tools(not args.no_install)
    tmp = tempfile.mkdtemp(prefix="dvbench.")
    try:
        Child.state_home = os.path.join(tmp, "state")
        # A state folder that cannot be made: dvedit says so once and keeps
        # no journal, the same program without it.
        no_journal = os.path.join(tmp, "no-journal")
        os.mkdir(no_journal)
        with open(os.path.join(no_journal, "dvedit"), "w") as f:
            f.write("in the way\n")
        launcher = build_launcher(tmp)
        work = os.path.join(tmp, "work")
        os.mkdir(work)
        for src, dst in ((os.path.join(ROOT, "def.ini"), "def.ini"),
                         (os.path.join(ROOT, "example", "rules.ini"), "rules.ini")):
            if os.path.exists(src):
                shutil.copy(src, os.path.join(work, dst))

        programs = [("dvedit", [dvedit])] + [(t, main_menu_argv(t)) for t in tools]
        results = {}
        for name, argv in programs:
            runs = []
            for i in range(args.runs):
                log("main menu: %s, run %d" % (name, i + 1))
                runs.append(run_main_menu(argv, work, launcher, settle, args.rounds))
            results[name] = runs

        accepts = {}
        for label, home in (("with the journal", None), ("without it", no_journal)):
            log("accepting numbers, %s" % label)
            accepts[label] = [t for _ in range(args.runs)
                              for t in run_accepts(dvedit, work, launcher, settle, home, args.accepts)]

        struct_results = {}
        for name, argv in [("dvedit", [dvedit])] + [(t, structures_argv(t)) for t in tools]:
            log("structures list: %s" % name)
            struct_results[name] = run_structures(argv, work, launcher, settle, name == "dvedit")

        cpu_results = {}
        if cpu:
            try:
                for name, argv in programs:
                    log("instructions, main menu: %s" % name)
                    moves = count_main_menu(argv, work, tmp, name, args.cpu_settle / 1000)
                    log("instructions, structures list: %s" % name)
                    sargv = [dvedit] if name == "dvedit" else structures_argv(name)
                    lists = count_structures(sargv, work, tmp, name, args.cpu_settle / 1000,
                                             name == "dvedit")
                    cpu_results[name] = dict(move=moves, inside=lists["inside"],
                                             scroll=lists["scroll"])
            except (RuntimeError, subprocess.TimeoutExpired) as e:
                # callgrind_control reaches the program through vgdb, which
                # needs ptrace; without it there are no counts to show.
                log("instruction counts left out: %s" % e)
                cpu_results = {}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    # ------------------------------------------------------------ report
    print("Screen benchmark: %dx%d pseudo-terminal, TERM=%s, %d runs per program, "
          "burst ends after %d ms quiet" % (COLS, ROWS, TERM, args.runs, args.settle))
    print("dvedit: %s" % dvedit)
    print()
    print("Main menu (8 entries); bytes from every run, times as medians:")
    rows = []
    summary = {}
    for name, runs in results.items():
        moves = [m for r in runs for m in r["moves"]]
        s = dict(
            start=median([r["start_bytes"] for r in runs]),
            start_range=(min(r["start_bytes"] for r in runs), max(r["start_bytes"] for r in runs)),
            move_avg=statistics.mean(moves), move_max=max(moves), move_min=min(moves),
            esc=median([r["esc_bytes"] for r in runs]),
            first=median([r["first_screen"] for r in runs]),
            esc_time=median([r["esc_time"] for r in runs]),
            maxrss=max(r["maxrss"] or 0 for r in runs) or None,
            hwm=max(r["hwm"] or 0 for r in runs) or None,
            idle=max(r["idle"] for r in runs))
        summary[name] = s
        lo, hi = s["start_range"]
        rows.append([name, "%d" % s["start"] + ("" if lo == hi else " (%d-%d)" % (lo, hi)),
                     "%.1f" % s["move_avg"], "%d-%d" % (s["move_min"], s["move_max"]),
                     "%d" % s["esc"], fmt_ms(s["first"]), fmt_ms(s["esc_time"]),
                     fmt_kib(s["maxrss"]), fmt_kib(s["hwm"]), "%d" % s["idle"]])
    print(table(["program", "start-up B", "B/move avg", "B/move range", "Escape B",
                 "first screen", "Escape->exit", "peak (wait4)", "VmHWM", "idle B/1s"], rows))
    if not launcher:
        print("(peak (wait4) includes the Python fork image: no C compiler for the launcher)")
    print()
    print("Structures list (34 entries, 18 rows):")
    srows = []
    for name, r in struct_results.items():
        srows.append([name, "%.1f" % statistics.mean(r["inside"]),
                      "%d-%d" % (min(r["inside"]), max(r["inside"])),
                      "%.1f" % statistics.mean(r["scroll"]),
                      "%d-%d" % (min(r["scroll"]), max(r["scroll"]))])
    print(table(["program", "B/move in window avg", "range", "B/scrolling move avg", "range"],
                srows))
    print()
    print("dvedit, the Enter that accepts a number in the record editor (%d per run), medians"
          " (range):" % args.accepts)
    arows = []
    for label, times in accepts.items():
        shown, ready = [t[0] for t in times], [t[1] for t in times]
        arows.append([label] + ["%s (%s-%s)" % (fmt_ms(median(x)), fmt_ms(min(x)), fmt_ms(max(x)))
                                for x in (shown, ready)])
    print(table(["dvedit", "to the screen's last byte", "to the next key read (journal fsync in)"],
                arows))
    print()
    if cpu_results:
        print("Instructions per key (callgrind), medians, range in brackets:")
        crows = []
        for name, r in cpu_results.items():
            crows.append([name] + ["%d (%d-%d)" % (median(r[k]), min(r[k]), max(r[k]))
                                   for k in ("move", "inside", "scroll")])
        print(table(["program", "main menu bar move", "structures: in window",
                     "structures: scrolling"], crows))
        print()

    d = summary["dvedit"]
    others = {k: v for k, v in summary.items() if k != "dvedit"}
    checks = []
    checks.append(("bytes per bar move <= %d, on average" % MAX_MOVE_BYTES,
                   "%.1f" % d["move_avg"], d["move_avg"] <= MAX_MOVE_BYTES))
    checks.append(("bytes per bar move <= %d, every move" % MAX_ANY_MOVE_BYTES,
                   "max %d" % d["move_max"], d["move_max"] <= MAX_ANY_MOVE_BYTES))
    if others:
        fewest = min(v["start"] for v in others.values())
        checks.append(("start-up bytes < fewest of %s (%d)" % ("/".join(others), fewest),
                       "%d" % d["start"], d["start"] < fewest))
        fastest = min(v["first"] for v in others.values() if v["first"] is not None)
        checks.append(("first screen no later than the faster of %s (%s)"
                       % ("/".join(others), fmt_ms(fastest)), fmt_ms(d["first"]),
                       d["first"] is not None and d["first"] <= fastest))
    else:
        checks.append(("start-up bytes and first screen vs dialog/whiptail", "not measured",
                       None))
    checks.append(("Escape to exit <= %.0f ms" % MAX_ESCAPE_MS, fmt_ms(d["esc_time"]),
                   d["esc_time"] is not None and d["esc_time"] * 1000 <= MAX_ESCAPE_MS))
    peak = d["maxrss"]
    checks.append(("peak memory < %s" % fmt_kib(MAX_PEAK_KIB), fmt_kib(peak),
                   peak is not None and peak < MAX_PEAK_KIB))
    sd = struct_results["dvedit"]
    for what, key, limit in (("move inside the window", "inside", MAX_INSIDE_BYTES),
                             ("scrolling move", "scroll", MAX_SCROLL_BYTES)):
        avg, top = statistics.mean(sd[key]), max(sd[key])
        checks.append(("structures: bytes per %s <= %d, on average" % (what, limit),
                       "%.1f" % avg, avg <= limit))
        checks.append(("structures: bytes per %s <= %d, every move" % (what, MAX_ANY_MOVE_BYTES),
                       "max %d" % top, top <= MAX_ANY_MOVE_BYTES))
    if cpu_results:
        cd = cpu_results["dvedit"]
        for what, key, limit in (("main menu bar move", "move", MAX_MOVE_INSTR),
                                 ("structures: move inside the window", "inside", MAX_LIST_INSTR),
                                 ("structures: scrolling move", "scroll", MAX_LIST_INSTR)):
            m = median(cd[key])
            checks.append(("instructions per %s <= %d, median" % (what, limit), "%d" % m,
                           m <= limit))
    else:
        checks.append(("instructions per key", "not measured", None))
    print("dvedit's costliest keys, as sent:")
    w = max(r["worst"] for r in results["dvedit"])
    print("  main menu move  %3d B  %r" % w)
    for kind in ("inside", "scroll"):
        print("  structures %-6s %3d B  %r" % ((kind,) + sd["worst"][kind]))
    print()
    print("Targets for dvedit:")
    print(table(["target", "measured", "result"],
                [[t, m, "-" if ok is None else ("PASS" if ok else "MISS")] for t, m, ok in checks]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
