"""End-to-end: Ctrl-Z in dvedit run from an interactive shell stops it as
a shell expects (the terminal given back, the job stopped by SIGTSTP), and
`fg` brings back exactly the screen it left, ready for the next key; a
SIGTSTP sent from outside does the same.

Usage: suspend_test.py path/to/dvedit
"""

import os
import shlex
import shutil
import signal
import sys
import time
import unittest

# Keep the source tree clean of __pycache__ when CTest runs this.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm as tt  # noqa: E402
from dvscreens import FIXTURES, STRUCTURES, Workdir, fixture, shows_list  # noqa: E402

DVEDIT = tt.program_under_test()
PROMPT = "dvshell$ "


def structures_on(entry):
    """The structures list scrolled so that the bar on `entry` is its last
    row."""
    return shows_list(STRUCTURES, 10, 3, max(0, entry - 18), entry, own=70)


def children(pid):
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(k) for k in f.read().split()]
    except FileNotFoundError:
        return []


def state(pid):
    """The process's state letter: T when stopped."""
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


@unittest.skipIf(shutil.which("bash") is None, "needs bash for job control")
class CtrlZ(unittest.TestCase):
    def setUp(self):
        self.work = Workdir(os.path.join(FIXTURES, "template.ini"))
        self.addCleanup(shutil.rmtree, self.work.path, True)
        env = dict(os.environ, PS1=PROMPT, HISTFILE="/dev/null")
        t = tt.Session(["bash", "--norc", "--noprofile", "-i"], cwd=self.work.path, env=env)
        self.addCleanup(t.close)
        self.t = t.start()
        t.wait_for(PROMPT)

    def program(self):
        """dvedit's pid: the child of the interactive shell."""
        shell = children(int(self.t.pane("#{pane_pid}")))
        self.assertEqual(len(shell), 1, shell)
        deadline = time.monotonic() + tt.DEFAULT_TIMEOUT
        while not children(shell[0]) and time.monotonic() < deadline:
            time.sleep(0.01)
        kids = children(shell[0])
        self.assertEqual(len(kids), 1, kids)
        return kids[0]

    def wait_state(self, pid, want):
        deadline = time.monotonic() + tt.DEFAULT_TIMEOUT
        while state(pid) != want and time.monotonic() < deadline:
            time.sleep(0.01)
        return state(pid)

    def suspend_and_continue(self, pid, shown, what, stop=None):
        """Ctrl-Z (or `stop`) on the screen `shown` (a wait condition), then
        fg: the same screen and cursor again."""
        t = self.t
        before = t.wait_stable(shown, what=what)
        cursor_before = t.cursor()

        if stop is None:
            t.send("C-z")
        else:
            stop()
        self.assertEqual(self.wait_state(pid, "T"), "T", "not stopped")
        s = t.wait_stable(lambda s: s.find("Stopped") is not None, what="the shell's Stopped")
        m = t.modes()
        self.assertEqual(m["alternate_on"], "0", m)
        self.assertEqual(m["cursor_flag"], "1", "cursor left hidden: %s" % m)
        self.assertEqual(m["keypad_cursor_flag"], "0", "cursor keys left in application mode")
        self.assertFalse(shown(s), s.dump())

        t.type("fg")
        t.send("Enter")
        after = t.wait_stable(lambda s: s.find("Stopped") is None and shown(s),
                              what="%s again" % what)
        self.assertNotEqual(state(pid), "T")
        self.assertEqual(after.dump(), before.dump())
        self.assertEqual(t.modes()["alternate_on"], "1")
        # A hidden cursor's place is not seen.
        if cursor_before[0]:
            self.assertEqual(t.wait_cursor(cursor_before), cursor_before)
        else:
            self.assertFalse(t.cursor()[0], "cursor shown after fg")

    def test_ctrl_z_stops_it_and_fg_repaints_the_screen_exactly(self):
        t = self.t
        t.type(shlex.quote(DVEDIT))
        t.send("Enter")
        t.wait_stable("Structures")
        pid = self.program()
        # A scrolled list with the bar deep in it, the cursor hidden.
        t.send("Enter")
        for _ in range(20):
            t.send("Down")
        self.suspend_and_continue(pid, structures_on(21), "the bar on the 21st structure")

        # And it goes on as before: the bar moves.
        t.send("Down")
        t.wait_stable(structures_on(22), what="the bar on the 22nd structure")

        # A SIGTSTP from outside (kill -TSTP, as a shell's kill %1 sends it)
        # suspends it the same way.
        self.suspend_and_continue(pid, structures_on(22), "the bar on the 22nd structure",
                                  stop=lambda: os.kill(pid, signal.SIGTSTP))

        # A number half typed, the cursor where the next digit goes.
        t.send("Enter")
        t.wait_for(lambda s: s.line(1).strip() == STRUCTURES[21], what="the record editor")
        t.send("Down")
        t.send("Enter")
        t.type("17")
        self.suspend_and_continue(pid, lambda s: s.line(4)[50:53] == "?17" and t.cursor()[0],
                                  "the digits typed")
        t.type("5")
        t.wait_for(lambda s: s.line(4)[50:54] == "?175", what="one more digit")

        # Esc leaves the field, the record, the list and the program.
        for _ in range(4):
            t.send("Escape")
        t.wait_for(lambda s: s.find(PROMPT) is not None and t.modes()["alternate_on"] == "0",
                   what="the shell's prompt again")
        self.assertEqual(self.work.rules(), fixture("rules.ini"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
