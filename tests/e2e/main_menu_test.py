"""End-to-end: the built dvedit in tmux at 80x25, its main screen and keys.

Usage: main_menu_test.py path/to/dvedit
"""

import os
import shutil
import signal
import sys
import unittest

# Keep the source tree clean of __pycache__ when CTest runs this.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm as tt  # noqa: E402
from dvscreens import (FIXTURES, MAIN as ENTRIES, MARK, TITLE, TOO_SMALL, Workdir, bar_on,  # noqa: E402
                       main_screen_shown)

DVEDIT = tt.program_under_test()


def bar(s):
    """(row, first col, last col) of the blue bar; fails unless exactly one."""
    cells = s.cells_with_bg(tt.BLUE)
    rows = sorted({r for _, r in cells})
    if len(rows) != 1:
        raise AssertionError("expected one bar row, got rows %s\n%s" % (rows, s.dump()))
    runs = s.bg_runs(rows[0], tt.BLUE)
    if len(runs) != 1:
        raise AssertionError("bar in pieces %s\n%s" % (runs, s.dump()))
    return rows[0], runs[0][0], runs[0][1]


class MainScreen(unittest.TestCase):
    def setUp(self):
        self.work = Workdir(os.path.join(FIXTURES, "template.ini"))
        self.addCleanup(shutil.rmtree, self.work.path, True)

    def start(self, width=80, height=25, before=None, term=None):
        s = tt.Session([DVEDIT], cwd=self.work.path, width=width, height=height, before=before,
                       term=term)
        self.addCleanup(s.close)
        return s.start()

    def test_title_menu_and_colours(self):
        t = self.start()
        s = t.wait_stable(bar_on(1), what="the main screen")
        # Title: red on black, from column 10 of row 1, nothing else on the row.
        self.assertEqual(s.line(1), " " * 9 + TITLE + " " * (80 - 9 - len(TITLE)))
        for c in s.cells(10, 1, len(TITLE)):
            if c.ch != " ":
                self.assertEqual((c.shown_fg(), c.bg), (tt.RED, tt.BLACK), s.dump())
        # Entries: column 10, rows 3 to 10, bright white; the rest blank.
        for i, text in enumerate(ENTRIES):
            row = 3 + i
            self.assertEqual(s.line(row).rstrip(), " " * 9 + text, s.dump())
            for c in s.cells(10, row, len(text)):
                self.assertEqual(c.shown_fg(), tt.BRIGHT_WHITE, "row %d\n%s" % (row, s.dump()))
        for row in [2] + list(range(11, 26)):
            self.assertEqual(s.line(row).strip(), "", "row %d not blank\n%s" % (row, s.dump()))
        # The bar covers "Structures" and nothing more.
        self.assertEqual(bar(s), (3, 10, 9 + len("Structures")))
        # Black is sent as colour 0, never as the terminal's default (which
        # may be white): every cell off the bar has an explicit black ground.
        for r in range(1, 26):
            for col in range(1, 81):
                c = s.cell(col, r)
                if c.bg != tt.BLUE:
                    self.assertEqual(c.bg, tt.BLACK, "cell %d,%d: %r\n%s" % (col, r, c, s.dump()))
        modes = t.modes()
        self.assertEqual(modes["alternate_on"], "1", "the editor runs on the alternate screen")

    def test_fewer_colours(self):
        # 8 colours: white 15 becomes bold white, the rest as on 256; no
        # colours at all: the bar is reverse video, still exactly as wide.
        for term, colours in (("screen", True), ("vt100", False)):
            with self.subTest(TERM=term):
                if not tt.have_terminfo(term):
                    self.skipTest("no terminfo entry for %s" % term)
                t = self.start(term=term)
                s = t.wait_stable(lambda s: main_screen_shown(s) and s.line(3)[9:19] == "Structures")
                if colours:
                    self.assertEqual(bar(s), (3, 10, 19))
                    for c in s.cells(10, 1, len(TITLE)):
                        if c.ch != " ":
                            self.assertEqual((c.shown_fg(), c.bg), (tt.RED, tt.BLACK), s.dump())
                    for c in s.cells(10, 4, len("Infantry")):
                        self.assertEqual((c.fg, c.bold, c.bg), (tt.WHITE, True, tt.BLACK), s.dump())
                else:
                    rev = [(col, r) for r in range(1, 26) for col in range(1, 81)
                           if s.cell(col, r).reverse]
                    self.assertEqual(rev, [(col, 3) for col in range(10, 20)], s.dump())
                t.send("Up")
                if colours:
                    t.wait_for(bar_on(8))
                else:
                    t.wait_for(lambda s: [(col, r) for r in range(1, 26) for col in range(1, 81)
                                          if s.cell(col, r).reverse]
                               == [(col, 10) for col in range(10, 14)], what="reverse bar on Exit")
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                t.close()

    def test_up_and_down_move_the_bar_with_wraparound(self):
        t = self.start()
        t.wait_stable(bar_on(1))
        # (key, entry the bar must then stand on), a full lap each way.
        steps = ([("Up", 8), ("Down", 1)] + [("Down", e) for e in range(2, 9)] + [("Down", 1)]
                 + [("Up", e) for e in range(8, 0, -1)])
        for key, entry in steps:
            t.send(key)
            s = t.wait_for(bar_on(entry), what="bar on %s after %s" % (ENTRIES[entry - 1], key))
            # Exactly as wide as the entry's text; the other entries stay white
            # on black and the title stays.
            self.assertEqual(bar(s), (2 + entry, 10, 9 + len(ENTRIES[entry - 1])), s.dump())
            for i, text in enumerate(ENTRIES):
                self.assertEqual(s.line(3 + i).rstrip(), " " * 9 + text, s.dump())
        # Keys the main menu does not act on leave the screen as it was.
        before = t.capture().dump()
        for key in ("Left", "Right", "PageUp", "Home", "x", "5", "Space", "BSpace"):
            t.send(key)
        t.send("Down")
        t.wait_for(bar_on(2), what="bar on Infantry after ignored keys")
        t.send("Up")
        s = t.wait_stable(bar_on(1))
        self.assertEqual(before, s.dump())

    def test_keys_in_every_encoding_terminals_use(self):
        t = self.start()
        t.wait_stable(bar_on(1))
        # Arrows in both cursor-key modes (normal CSI and application SS3).
        for data, entry in ((b"\x1b[B", 2), (b"\x1bOB", 3), (b"\x1b[A", 2), (b"\x1bOA", 1),
                            (b"\x1bOA", 8), (b"\x1b[B", 1)):
            t.send_bytes(data)
            t.wait_for(bar_on(entry), what="bar on entry %d after %r" % (entry, data))
        # Enter as CR, as LF and as the keypad's Enter: each one opens Save's
        # status word, and one key takes it away again.
        for _ in range(5):
            t.send("Down")
        t.wait_for(bar_on(6))
        saved = lambda s: s.line(3).rstrip() == " " * 9 + "Saved"  # noqa: E731
        for how in (b"\r", b"\n", b"\x1bOM"):
            t.send_bytes(how)
            t.wait_for(saved, what="Saved after %r" % how)
            t.type("x")
            t.wait_for(bar_on(6), what="the main menu after Saved")

    def test_escape_and_exit_end_and_give_the_terminal_back(self):
        # Escape on any entry, and Enter on Exit.  Escape is acted on
        # quickly: curses' default wait for the rest of an escape sequence
        # is a full second; this only has to be well inside the limit here
        # (the benchmark measures the real time).
        for move, entry, leave in (("Down", 2, "Escape"), ("Up", 8, "Enter")):
            with self.subTest(leave=leave):
                t = self.start(before=MARK)
                t.wait_stable(bar_on(1))
                t.send(move)
                t.wait_for(bar_on(entry))
                t.send(leave)
                self.assertEqual(t.wait_exit(), 0)
                self.assert_terminal_given_back(t)

    def test_signals_end_it_and_give_the_terminal_back(self):
        # Ctrl-C from the keyboard, SIGTERM and SIGHUP from outside; the
        # shell reports death by signal n as 128 + n.
        for how, sig in (("C-c", signal.SIGINT), ("kill", signal.SIGTERM),
                         ("kill", signal.SIGHUP)):
            with self.subTest(signal=sig.name):
                t = self.start(before=MARK)
                t.wait_stable(bar_on(1))
                t.send("Down")
                t.wait_for(bar_on(2))
                if how == "C-c":
                    t.send("C-c")
                else:
                    os.kill(t.program_pid(), sig)
                status = t.wait_exit()
                self.assertIn(status, (0, 128 + sig), "exit status %s" % status)
                self.assert_terminal_given_back(t)
                t.close()

    def assert_terminal_given_back(self, t):
        m = t.modes()
        self.assertEqual(m["alternate_on"], "0", m)
        self.assertEqual(m["cursor_flag"], "1", "cursor left hidden: %s" % m)
        self.assertEqual(m["keypad_cursor_flag"], "0", "cursor keys left in application mode")
        self.assertEqual(m["keypad_flag"], "0", "keypad left in application mode")
        self.assertEqual(m["insert_flag"], "0", m)
        self.assertEqual(m["wrap_flag"], "1", m)
        self.assertEqual(m["mouse_any_flag"], "0", m)
        s = t.capture()
        # The normal screen comes back with what the shell had written.
        self.assertEqual(s.line(1).rstrip(), MARK, s.dump())
        for needle in [TITLE] + ENTRIES:
            self.assertIsNone(s.find(needle), "%r left on the screen\n%s" % (needle, s.dump()))

    def test_small_terminal_shows_a_message_until_resized(self):
        message = TOO_SMALL
        # Too narrow, too short and both: the message, and none of the editor.
        for width, height in ((79, 25), (80, 23), (60, 20)):
            with self.subTest(size="%dx%d" % (width, height)):
                t = self.start(width, height)
                s = t.wait_stable(message)
                self.assertIsNone(s.find("Dravenhol"), s.dump())
                self.assertIsNone(s.find("Structures"), s.dump())
                t.resize(80, 25)
                s = t.wait_stable(bar_on(1), what="the main screen after growing to 80x25")
                self.assertIsNone(s.find(message), s.dump())
                self.assertEqual(bar(s), (3, 10, 19))
                t.send("Down")
                t.wait_for(bar_on(2))
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                t.close()

    def test_escape_leaves_a_small_terminal_with_status_0(self):
        # Straight away, and after the terminal shrank under a deeper
        # screen; keys typed blind before it are dropped.
        for shrink_later in (False, True):
            with self.subTest(shrink_later=shrink_later):
                t = self.start(80 if shrink_later else 60, 25 if shrink_later else 20,
                               before=MARK)
                if shrink_later:
                    t.wait_stable(bar_on(1))
                    t.send("Enter")
                    t.wait_for("iron curtain")
                    t.resize(70, 25)
                s = t.wait_stable(TOO_SMALL)
                self.assertEqual(s.find(TOO_SMALL), (1, 1), s.dump())
                t.send("Down", "Enter", "5")
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                self.assert_terminal_given_back(t)
                self.assertEqual(open(os.path.join(self.work.path, "rules.ini"), "rb").read(),
                                 open(os.path.join(FIXTURES, "rules.ini"), "rb").read())
                t.close()

    def test_resize_while_running_keeps_the_state(self):
        t = self.start()
        t.wait_stable(bar_on(1))
        for _ in range(3):
            t.send("Down")
        t.wait_for(bar_on(4))
        t.resize(70, 25)
        t.wait_stable(TOO_SMALL)
        t.resize(80, 25)
        # Redrawn from the grid: the bar is where it was.
        s = t.wait_stable(bar_on(4), what="the main screen again, bar on Vehicles")
        self.assertEqual(bar(s), (6, 10, 9 + len("Vehicles")))
        # A larger terminal shows the grid at the top-left.
        t.resize(100, 30)
        s = t.wait_stable(lambda s: s.line(1)[9:9 + len(TITLE)] == TITLE and s.line(6)[9:17] == "Vehicles")
        self.assertEqual(bar(s), (6, 10, 9 + len("Vehicles")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
