"""Drives a program in a private tmux server and reads its screen with colours.

Each Session owns its own tmux server (own socket directory, own config), so
tests can run in parallel with each other and with any tmux the user runs.
The screen is read with `capture-pane -e` and the SGR codes in it are turned
into per-cell foreground, background and bold, so tests can say "red on
black" or "the bar is exactly as wide as the text".

Coordinates in this module are 1-based, column first, like the editor's.

A Windows program (a path ending in .exe) runs under Wine, whose console
draws in the pane and reads its keys.  See windows_command() for how.
"""

import fcntl
import itertools
import os
import shlex
import shutil
import subprocess
import struct
import sys
import tempfile
import termios
import time
import uuid

# ANSI colour numbers as tmux reports them.  The editor's PC colours land on
# these: PC 0 black -> 0, PC 1 blue -> 4, PC 4 red -> 1, PC 15 white -> 15.
BLACK, RED, GREEN, YELLOW, BLUE, MAGENTA, CYAN, WHITE = range(8)
BRIGHT_WHITE = 15

# The bound of every wait: generous, as it only ends a wait that failed, and a
# busy machine can take seconds for what an idle one does at once.
DEFAULT_TIMEOUT = 60.0


def have_terminfo(name):
    """Whether ncurses finds a terminfo entry of that name, wherever this
    system keeps them."""
    return subprocess.run(["infocmp", name], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def _pick_term():
    """The inner program's terminal type: tmux's own entry with 256 colours,
    or screen's on a machine whose terminfo lacks it."""
    for name in ("tmux-256color", "screen-256color"):
        if have_terminfo(name):
            return name
    return "screen"


INNER_TERM = _pick_term()


# -- Windows programs under Wine ---------------------------------------------

def is_windows_program(path):
    return path.lower().endswith(".exe")


def wine_loader():
    """Wine's loader: $DVEDIT_WINE, else wine64 or wine on PATH, else where
    Debian's wine64 package keeps it (off PATH)."""
    named = os.environ.get("DVEDIT_WINE")
    if named:
        return named
    for name in ("wine64", "wine"):
        found = shutil.which(name)
        if found:
            return found
    try:
        files = subprocess.run(["dpkg", "-L", "wine64"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True).stdout.split()
    except OSError:
        files = []
    for f in files:
        if os.path.basename(f) == "wine64" and os.access(f, os.X_OK) and not os.path.isdir(f):
            return f
    raise RuntimeError("Wine is not installed (scripts/install-deps installs wine64)")


def wine_env(env=None):
    """The environment for Wine: quiet, and no installer dialogs.  The prefix
    is $WINEPREFIX as given (CTest gives the build's own)."""
    e = dict(os.environ if env is None else env)
    e["WINEDEBUG"] = "-all"
    e["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    return e


def windows_path(path):
    """A Unix path as a Windows program under Wine names it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def console_driver():
    """The test tool that runs a program inside its console and resizes the
    console on request, or None when it was not built."""
    d = os.environ.get("DVEDIT_CONSOLE_DRIVER")
    return d if d and os.path.exists(d) else None


def windows_command(argv, control_dir=None, before=None, state=None):
    """The command line that runs the Windows program argv[0] under Wine.
    With the console driver, `before` is written into the console itself
    (a line the shell printed would not be part of Wine's console, whose
    screen buffer starts empty), resize requests are served through
    `control_dir`, and the program's LOCALAPPDATA is `state` (Wine sets it
    from its prefix, whatever the environment says)."""
    cmd = [wine_loader()]
    driver = console_driver()
    if driver:
        cmd.append(driver)
        if control_dir:
            cmd += ["--control", windows_path(control_dir)]
        if state:
            cmd += ["--local-app-data", windows_path(state)]
        if before is not None:
            cmd += ["--before", before]
        cmd.append(windows_path(argv[0]))
    else:
        if before is not None:
            raise RuntimeError("a line before a Windows program needs the console driver")
        cmd.append(argv[0])
    return cmd + list(argv[1:])


class Cell:
    __slots__ = ("ch", "fg", "bg", "bold", "reverse")

    def __init__(self, ch=" ", fg=None, bg=None, bold=False, reverse=False):
        self.ch, self.fg, self.bg, self.bold, self.reverse = ch, fg, bg, bold, reverse

    def shown_fg(self):
        """Foreground as seen: bold on a base colour reads as its bright form
        (an 8-colour terminal shows white 15 as bold white 7)."""
        if self.fg is not None and self.fg < 8 and self.bold:
            return self.fg + 8
        return self.fg

    def __repr__(self):
        return "Cell(%r fg=%s bg=%s%s)" % (self.ch, self.fg, self.bg, " bold" if self.bold else "")


class Screen:
    """A captured pane: rows of Cells, 1-based access."""

    def __init__(self, rows, width, height):
        self.rows = rows
        self.width = width
        self.height = height

    def cell(self, col, row):
        return self.rows[row - 1][col - 1]

    def line(self, row):
        """Row `row` as text, trailing blanks kept (exactly `width` chars)."""
        return "".join(c.ch for c in self.rows[row - 1])

    def text(self):
        return "\n".join(self.line(r).rstrip() for r in range(1, self.height + 1))

    def find(self, needle):
        """(col, row) of the first occurrence of `needle`, or None."""
        for r in range(1, self.height + 1):
            i = self.line(r).find(needle)
            if i >= 0:
                return i + 1, r
        return None

    def cells(self, col, row, n):
        return self.rows[row - 1][col - 1:col - 1 + n]

    def bg_runs(self, row, bg):
        """[(first_col, last_col)] of maximal runs of cells with background
        `bg` on `row`."""
        runs, start = [], None
        for i, c in enumerate(self.rows[row - 1] + [None]):
            if c is not None and c.bg == bg:
                if start is None:
                    start = i + 1
            elif start is not None:
                runs.append((start, i))
                start = None
        return runs

    def cells_with_bg(self, bg):
        """[(col, row)] of every cell with background `bg`."""
        return [(ci + 1, ri + 1) for ri, r in enumerate(self.rows) for ci, c in enumerate(r)
                if c.bg == bg]

    def dump(self):
        """A readable picture for failure messages and comparisons: the text,
        then per row the runs of colours as seen (fg/bg)."""
        out = [self.text(), "--- colours (row: col-col fg/bg) ---"]
        for r in range(1, self.height + 1):
            runs, prev, start = [], None, 1
            cells = self.rows[r - 1]
            for i, c in enumerate(cells + [None]):
                # A blank's text colour cannot be seen: leave it out.
                key = None if c is None else (
                    c.shown_fg() if c.ch != " " else "-", c.bg) + (("rev",) if c.reverse else ())
                if key != prev:
                    if prev is not None:
                        runs.append("%d-%d %s" % (start, i, "/".join(map(str, prev))))
                    prev, start = key, i + 1
            out.append("%2d: %s" % (r, ", ".join(runs)))
        return "\n".join(out)


def _sgr_apply(params, state):
    """Applies one SGR parameter list to state = [fg, bg, bold, reverse]."""
    if not params:
        params = [0]
    i = 0
    while i < len(params):
        p = params[i]
        if p == 0:
            state[:] = [None, None, False, False]
        elif p == 1:
            state[2] = True
        elif p == 22:
            state[2] = False
        elif p == 7:
            state[3] = True
        elif p == 27:
            state[3] = False
        elif 30 <= p <= 37:
            state[0] = p - 30
        elif p == 39:
            state[0] = None
        elif 40 <= p <= 47:
            state[1] = p - 40
        elif p == 49:
            state[1] = None
        elif 90 <= p <= 97:
            state[0] = p - 90 + 8
        elif 100 <= p <= 107:
            state[1] = p - 100 + 8
        elif p in (38, 48):
            target = 0 if p == 38 else 1
            if i + 1 < len(params) and params[i + 1] == 5 and i + 2 < len(params):
                state[target] = params[i + 2]
                i += 2
            elif i + 1 < len(params) and params[i + 1] == 2 and i + 4 < len(params):
                state[target] = tuple(params[i + 2:i + 5])
                i += 4
        # Other attributes (italics, underline, ...) do not matter here.
        i += 1


def parse_capture(data, width, height):
    """Turns `capture-pane -p -e -N` output into a Screen.  The SGR state
    carries over from one line to the next, as tmux writes it."""
    rows = []
    state = [None, None, False, False]
    for raw in data.split("\n")[:height]:
        row = []
        i = 0
        while i < len(raw):
            ch = raw[i]
            if ch == "\x1b" and i + 1 < len(raw) and raw[i + 1] == "[":
                j = i + 2
                while j < len(raw) and not ("@" <= raw[j] <= "~"):
                    j += 1
                if j < len(raw) and raw[j] == "m":
                    body = raw[i + 2:j].replace(":", ";")
                    params = [int(x) if x.isdigit() else 0 for x in body.split(";")] if body else []
                    _sgr_apply(params, state)
                i = j + 1
                continue
            if ch == "\x1b":
                # Other escapes (such as OSC 8 links) carry no cell.
                i += 1
                continue
            row.append(Cell(ch, state[0], state[1], state[2], state[3]))
            i += 1
        # tmux leaves out the blanks in default colours at a line's end
        # (without resetting the colours first): such cells are default.
        while len(row) < width:
            row.append(Cell())
        rows.append(row[:width])
    while len(rows) < height:
        rows.append([Cell() for _ in range(width)])
    return Screen(rows, width, height)


class TimeoutError_(AssertionError):
    pass


class Session:
    """One program in one private tmux server.

    `argv` is run in `cwd` with the environment `env` (defaults to this
    process's, without any TMUX variables) and TERM `term` (tmux-256color
    unless told).  `before` is an optional line
    that a shell prints before it execs the program, so a test can see the
    normal screen again once the program has given the terminal back.
    `state` is the folder the program keeps its journals in
    (XDG_STATE_HOME, and LOCALAPPDATA under Wine with the console driver): a scratch folder of the
    session's own unless a test shares one between runs, so that no run
    sees another's journals or the machine's.
    """

    def __init__(self, argv, cwd=None, width=80, height=25, env=None, before=None, term=None, state=None):
        if shutil.which("tmux") is None:
            raise RuntimeError("tmux is not installed (scripts/install-deps installs it)")
        self.argv = list(argv)
        self.windows = is_windows_program(self.argv[0])
        self.cwd = cwd or os.getcwd()
        self.width, self.height = width, height
        self.before = before
        # tmux's socket lives in here: keep the path well inside the 107
        # bytes a Unix socket name may have, whatever TMPDIR is.
        short = len(tempfile.gettempdir()) <= 40 or not os.path.isdir("/tmp")
        self._dir = tempfile.mkdtemp(prefix="dvtmux.", dir=None if short else "/tmp")
        self.socket = "dv%s" % uuid.uuid4().hex[:12]
        conf = os.path.join(self._dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g default-terminal %s\n" % (term or INNER_TERM))
            f.write("set -g status off\n")            # all 25 rows belong to the pane
            f.write("set -g history-limit 0\n")
            f.write("set -g escape-time 0\n")
        self._conf = conf
        base = dict(os.environ if env is None else env)
        if state is None:
            state = os.path.join(self._dir, "state")
            os.mkdir(state)
        self.state = state
        base["XDG_STATE_HOME"] = state
        if self.windows:
            base = wine_env(base)
        for k in ("TMUX", "TMUX_PANE"):
            base.pop(k, None)
        self._env = base
        self._client_env = dict(base)
        self._client_env["TMUX_TMPDIR"] = self._dir
        self.started = False

    # -- tmux plumbing --------------------------------------------------
    def tmux(self, *args, check=True):
        r = subprocess.run(["tmux", "-L", self.socket, "-f", self._conf] + list(args),
                           env=self._client_env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           errors="replace", timeout=30)
        if check and r.returncode != 0:
            raise RuntimeError("tmux %s failed: %s" % (" ".join(args), r.stderr.strip()))
        return r.stdout

    def start(self):
        # A shell runs the program, writes its exit status to a file and then
        # keeps the pane open, so the screen the program leaves behind can be
        # read.  (tmux itself sometimes never reaps a pane's process, so its
        # own record of the exit status cannot be relied on.)
        self._status = os.path.join(self._dir, "status")
        if self.windows:
            argv = windows_command(self.argv, self._dir, self.before, self.state)
        else:
            argv = self.argv
        cmd = " ".join(shlex.quote(a) for a in argv)
        if self.windows:
            # Wine's console leaves the terminal's Ctrl-C as SIGINT to the
            # whole foreground group: the shell must outlive it to record the
            # status.  A trap, not an ignore, so the program still gets it.
            cmd = "trap : INT; " + cmd
        if self.before is not None and not self.windows:
            cmd = "printf '%%s\\n' %s; %s" % (shlex.quote(self.before), cmd)
        cmd += "; echo $? > %s.tmp && mv %s.tmp %s; exec sleep 86400" % (
            (shlex.quote(self._status),) * 3)
        self.tmux("new-session", "-d", "-x", str(self.width), "-y", str(self.height),
                  "-s", "dv", "-c", self.cwd, "/bin/sh", "-c", cmd)
        self.started = True
        return self

    def close(self):
        if self.started:
            self.tmux("kill-server", check=False)
            self.started = False
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.close()

    # -- input ----------------------------------------------------------
    def send(self, *keys):
        """tmux key names: Up, Down, Enter, Escape, BSpace, ..."""
        for k in keys:
            self.tmux("send-keys", "-t", "=dv:", k)

    def type(self, text):
        """Literal characters, one write each."""
        for ch in text:
            self.tmux("send-keys", "-t", "=dv:", "-l", ch)

    def send_bytes(self, data):
        """Raw bytes, as a terminal of another kind would send them."""
        self.tmux("send-keys", "-t", "=dv:", "-H", *("%02x" % b for b in data))

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "=dv:", "-x", str(width), "-y", str(height))
        self.width, self.height = width, height
        if self.windows:
            self._resize_console(width, height)

    def _resize_console(self, width, height):
        """Wine's console keeps the size it started with whatever the
        terminal does: the console driver resizes it through the console
        API instead, as Windows does when its window is resized."""
        self.console_request("resize %d %d" % (width, height))

    def console_request(self, what, timeout=DEFAULT_TIMEOUT):
        """Asks the console driver of a Windows program to act ("resize W H")
        and waits until it has."""
        if not self.windows or console_driver() is None:
            raise RuntimeError("console requests need a Windows program and the console driver")
        request = os.path.join(self._dir, "request")
        with open(request + ".tmp", "w") as f:
            f.write(what + "\n")
        os.rename(request + ".tmp", request)
        deadline = time.monotonic() + timeout
        while os.path.exists(request):
            if time.monotonic() > deadline:
                raise TimeoutError_("the console driver did not act on %r" % what)
            time.sleep(0.01)

    # -- output ---------------------------------------------------------
    def capture(self):
        out = self.tmux("capture-pane", "-p", "-e", "-N", "-t", "=dv:")
        return parse_capture(out, self.width, self.height)

    def pane(self, fmt):
        return self.tmux("display-message", "-p", "-t", "=dv:", fmt).rstrip("\n")

    def wait_for(self, cond, timeout=DEFAULT_TIMEOUT, what=None):
        """Polls the screen until `cond` holds; `cond` is a text to appear or
        a function of the Screen.  Returns the Screen.  On timeout raises an
        AssertionError that shows the last screen."""
        if isinstance(cond, str):
            needle = cond
            what = what or "text %r" % needle
            cond = lambda s: s.find(needle) is not None  # noqa: E731
        deadline = time.monotonic() + timeout
        delay = 0.01
        while True:
            s = self.capture()
            if cond(s):
                return s
            if time.monotonic() > deadline:
                raise TimeoutError_("timed out after %.0f s waiting for %s; screen:\n%s"
                                    % (timeout, what or "the screen", s.dump()))
            time.sleep(delay)
            delay = min(delay * 2, 0.1)

    def wait_stable(self, cond, settle=0.05, timeout=DEFAULT_TIMEOUT, what=None):
        """Like wait_for, and then the next capture, `settle` seconds on,
        must be the same screen and meet `cond` too, so a test does not judge
        a screen still being drawn.  `cond` is what tells the awaited screen
        from any other; the second capture only shows the drawing had
        stopped, it is no quiet spell taken to mean "done"."""
        if isinstance(cond, str):
            needle = cond
            what = what or "text %r" % needle
            cond = lambda s: s.find(needle) is not None  # noqa: E731
        deadline = time.monotonic() + timeout
        s = self.wait_for(cond, timeout, what)
        while True:
            time.sleep(settle)
            s2 = self.capture()
            if cond(s2) and s2.dump() == s.dump():
                return s2
            if time.monotonic() > deadline:
                raise TimeoutError_("timed out after %.0f s waiting for %s to stay drawn; last:\n%s"
                                    % (timeout, what or "the screen", s2.dump()))
            s = self.wait_for(cond, max(deadline - time.monotonic(), 0), what)

    # -- the program's own state (a native program on Linux) ------------
    # What the screen shows cannot tell whether a key changed nothing or was
    # not read yet.  These look at the program instead: what it has read,
    # whether it waits for its next key, and whether what it wrote has been
    # drawn.

    def _proc(self, pid, name):
        with open("/proc/%d/%s" % (pid, name)) as f:
            return f.read()

    def input_read(self, pid):
        """The bytes the program `pid` has read so far (from its terminal
        and its files alike)."""
        for line in self._proc(pid, "io").splitlines():
            if line.startswith("rchar:"):
                return int(line.split()[1])
        raise RuntimeError("no rchar in /proc/%d/io" % pid)

    def waits_for_input(self, pid):
        """Whether the program `pid` sleeps in a read of its standard input:
        done with what it was given, its paint written out."""
        if self._proc(pid, "stat").rsplit(")", 1)[1].split()[0] != "S":
            return False
        try:
            call = self._proc(pid, "syscall").split()
            return call[0] == "0" and call[1] == "0x0"  # read(0, ...)
        except OSError:
            # Not allowed to look at the call: the kernel's name for the
            # place it sleeps in tells a terminal read from a poll.
            return self._proc(pid, "wchan").strip() in ("wait_woken", "n_tty_read")

    def wait_idle(self, pid, read_at_least=0, timeout=DEFAULT_TIMEOUT):
        """Waits until the program `pid` has read `read_at_least` bytes in
        all (as input_read counts them) and waits for more input.  True
        then; False when the program ended first."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                if self.input_read(pid) >= read_at_least and self.waits_for_input(pid):
                    return True
            except (FileNotFoundError, ProcessLookupError):
                pass  # gone: its status comes
            if self.exit_status() is not None:
                return False
            if time.monotonic() > deadline:
                raise TimeoutError_("the program did not come to wait for input in %.0f s; screen:\n%s"
                                    % (timeout, self.capture().dump()))
            time.sleep(0.002)

    _marks = itertools.count(1)

    def wait_output_shown(self, timeout=DEFAULT_TIMEOUT):
        """Waits until tmux has drawn all the program wrote before this call,
        and returns the screen.  A mark written to the pane's terminal after
        the program's output (a window title, which tmux keeps and shows
        nowhere here) comes out of it after that output."""
        mark = "dvsync-%d-%d" % (os.getpid(), next(self._marks))
        fd = os.open(self.pane("#{pane_tty}"), os.O_WRONLY | os.O_NOCTTY)
        try:
            os.write(fd, ("\x1b]2;%s\x07" % mark).encode())
        finally:
            os.close(fd)
        deadline = time.monotonic() + timeout
        while self.pane("#{pane_title}") != mark:
            if time.monotonic() > deadline:
                raise TimeoutError_("tmux did not take in the program's output in %.0f s" % timeout)
            time.sleep(0.002)
        return self.capture()

    def terminal_size(self):
        """(width, height) of the pane's terminal as the program sees it."""
        fd = os.open(self.pane("#{pane_tty}"), os.O_RDONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            rows, cols = struct.unpack("HHHH", fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8))[:2]
        finally:
            os.close(fd)
        return cols, rows

    def wait_terminal_size(self, width, height, timeout=DEFAULT_TIMEOUT):
        """Waits until the program's terminal has the size tmux was asked
        for: from then on the program has been told (SIGWINCH)."""
        deadline = time.monotonic() + timeout
        while self.terminal_size() != (width, height):
            if time.monotonic() > deadline:
                raise TimeoutError_("the terminal never became %dx%d" % (width, height))
            time.sleep(0.002)

    def exit_status(self):
        """None while the program runs, then its exit status (128 + n when
        killed by signal n, as the shell reports it)."""
        try:
            with open(self._status) as f:
                return int(f.read().strip())
        except FileNotFoundError:
            return None

    def program_pid(self):
        """The pid of the program (the pane's shell runs it as its child)."""
        shell = int(self.pane("#{pane_pid}"))
        try:
            with open("/proc/%d/task/%d/children" % (shell, shell)) as f:
                kids = [int(k) for k in f.read().split()]
        except FileNotFoundError:  # a kernel without that file: scan /proc
            kids = []
            for d in os.listdir("/proc"):
                try:
                    with open("/proc/%s/stat" % d) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except (OSError, IndexError):
                    continue
                if int(fields[1]) == shell:
                    kids.append(int(d))
        if len(kids) != 1:
            raise AssertionError("expected one program under the pane's shell, got %s" % kids)
        return kids[0]

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        """Waits for the program's end and gives its exit status, once what
        it wrote is on the screen (the screen it leaves is then captured
        whole)."""
        deadline = time.monotonic() + timeout
        while True:
            st = self.exit_status()
            if st is not None:
                self.wait_output_shown(max(deadline - time.monotonic(), 1.0))
                return st
            if time.monotonic() > deadline:
                raise TimeoutError_("program still running after %.0f s; screen:\n%s"
                                    % (timeout, self.capture().dump()))
            time.sleep(0.01)

    def cursor(self):
        """(visible, column, row) of the terminal's cursor, 1-based."""
        v, x, y = self.pane("#{cursor_flag} #{cursor_x} #{cursor_y}").split(" ")
        return v == "1", int(x) + 1, int(y) + 1

    def wait_cursor(self, want, timeout=DEFAULT_TIMEOUT):
        """Polls until cursor() == want; returns the last value seen."""
        deadline = time.monotonic() + timeout
        while True:
            got = self.cursor()
            if got == want or time.monotonic() > deadline:
                return got
            time.sleep(0.01)

    def modes(self):
        """The pane's terminal modes that a program must give back."""
        fields = ("alternate_on", "cursor_flag", "keypad_cursor_flag", "keypad_flag",
                  "insert_flag", "wrap_flag", "mouse_any_flag", "origin_flag")
        vals = self.pane(" ".join("#{%s}" % f for f in fields)).split(" ")
        return dict(zip(fields, vals))


def gone(pid):
    """The process has ended (a zombie has ended too)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X")
    except FileNotFoundError:
        return True


def program_under_test():
    """The dvedit binary named on the command line (CTest passes it); a
    Windows one (dvedit.exe) is run under Wine."""
    if len(sys.argv) < 2:
        sys.exit("usage: %s path/to/dvedit [unittest args]" % sys.argv[0])
    path = os.path.abspath(sys.argv.pop(1))
    if not os.access(path, os.X_OK):
        sys.exit("not an executable: %s" % path)
    return path
