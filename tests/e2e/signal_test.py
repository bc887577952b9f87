"""End-to-end: SIGTERM and SIGHUP end dvedit at once wherever it is, not
only while it waits for a key, and the terminal is given back.

A rules.ini that is a FIFO nobody writes to (its open once blocked for
good; the file layer now refuses it at once, so this holds either way), and
the middle of a Save of a big file, away from any key read, where the save's
own handler must first remove its temporary.
And a terminal that hangs up while SIGHUP is ignored (nohup) must end the
program too, rather than leave it reading failed reads for ever.

Usage: signal_test.py path/to/dvedit
"""

import os
import shutil
import signal
import sys
import time
import unittest

# Keep the source tree clean of __pycache__ when CTest runs this.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm as tt  # noqa: E402
from dvscreens import FIXTURES, MARK, TITLE, Workdir, main_screen_shown  # noqa: E402

DVEDIT = tt.program_under_test()
TEMP = "tiniedit.tmp"
SIGNALS = (signal.SIGTERM, signal.SIGHUP)


def written(path):
    try:
        return os.path.getsize(path) > 0
    except FileNotFoundError:
        return False


class EndsAtAnyMoment(unittest.TestCase):
    def setUp(self):
        self.path = Workdir(os.path.join(FIXTURES, "template.ini"), rules=None, prefix="dvsig.").path
        self.addCleanup(shutil.rmtree, self.path, True)

    def start(self):
        s = tt.Session([DVEDIT], cwd=self.path, before=MARK)
        self.addCleanup(s.close)
        return s.start()

    def watch(self, pid):
        """Makes sure a program that fails the test does not outlive it."""
        def end():
            if not tt.gone(pid):
                os.kill(pid, signal.SIGKILL)
        self.addCleanup(end)
        return pid

    def kill_and_check(self, t, pid, sig):
        os.kill(pid, sig)
        deadline = time.monotonic() + tt.DEFAULT_TIMEOUT
        while not tt.gone(pid) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(tt.gone(pid), "still running %.0f s after %s" % (tt.DEFAULT_TIMEOUT, sig.name))
        self.assertEqual(t.wait_exit(), 128 + sig, "not ended by the signal itself")
        m = t.modes()
        self.assertEqual(m["alternate_on"], "0", m)
        self.assertEqual(m["cursor_flag"], "1", "cursor left hidden: %s" % m)
        self.assertEqual(m["keypad_cursor_flag"], "0", "cursor keys left in application mode")
        self.assertEqual(m["keypad_flag"], "0", "keypad left in application mode")
        s = t.capture()
        self.assertEqual(s.line(1).rstrip(), MARK, s.dump())

    def test_with_a_fifo_for_rules_ini(self):
        fifo = os.path.join(self.path, "rules.ini")
        os.mkfifo(fifo)
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                t = self.start()
                # The main screen with the notice; an open that waited for
                # a writer would hang here, as none ever comes.
                t.wait_stable(lambda s: main_screen_shown(s) and s.find("not a regular file"),
                              what="the main screen and the notice")
                pid = self.watch(t.program_pid())
                self.assertIsNone(t.exit_status())
                self.kill_and_check(t, pid, sig)
                t.close()

    def test_in_the_middle_of_a_save(self):
        rules = os.path.join(self.path, "rules.ini")
        # Big enough that the save lasts long after its temporary appears.
        filler = (";" + "-" * 77 + "\r\n").encode() * 800_000
        with open(os.path.join(FIXTURES, "rules.ini"), "rb") as f:
            text = f.read() + filler
        for sig in SIGNALS:
            with self.subTest(signal=sig.name):
                with open(rules, "wb") as f:
                    f.write(text)
                inode = os.stat(rules).st_ino
                t = self.start()
                t.wait_stable(main_screen_shown, what="the main screen")
                pid = self.watch(t.program_pid())
                t.send(*["Down"] * 5)
                t.wait_for(lambda s: s.bg_runs(8, tt.BLUE), what="the bar on Save")
                t.send("Enter")
                # Under way once text is in the temporary: the file layer
                # guards it before it writes a byte (a kill between its
                # create and its guard leaves one the next Save removes).
                deadline = time.monotonic() + tt.DEFAULT_TIMEOUT
                while not written(os.path.join(self.path, TEMP)):
                    self.assertLess(time.monotonic(), deadline, "the save never began")
                    time.sleep(0.001)
                self.kill_and_check(t, pid, sig)
                self.assertEqual(os.stat(rules).st_ino, inode,
                                 "the save finished before the signal came: a bigger file needed")
                self.assertFalse(os.path.exists(os.path.join(self.path, TEMP)),
                                 "the temporary was left behind")
                with open(rules, "rb") as f:
                    self.assertTrue(f.read() == text, "rules.ini changed")
                t.close()

    def test_a_terminal_that_hangs_up_ends_it_even_with_hangups_ignored(self):
        shutil.copy(os.path.join(FIXTURES, "rules.ini"), os.path.join(self.path, "rules.ini"))
        # Started as under nohup: no SIGHUP comes, only reads that fail.
        s = tt.Session(["sh", "-c", "trap '' HUP; exec \"$0\"", DVEDIT], cwd=self.path)
        self.addCleanup(s.close)
        s.start()
        s.wait_stable(TITLE)
        pid = self.watch(s.program_pid())
        s.tmux("kill-server")
        deadline = time.monotonic() + tt.DEFAULT_TIMEOUT
        while not tt.gone(pid) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(tt.gone(pid), "still reading from a terminal that is gone")


if __name__ == "__main__":
    unittest.main()
