"""End-to-end: the Windows dvedit.exe under Wine, in tmux at 80x25.

Wine's console draws in the pane and reads its keys.  Where Wine's console
in a terminal differs from a Windows console, the test accepts both and
says why:
- it keeps the size it started with whatever the terminal does, so resizes
  go through the console API (the console driver), as Windows does them;
- it writes black as the terminal's default background;
- it sends Ctrl-C as a control event even with processed input off, where
  Windows delivers it as a key; both end the program with
  STATUS_CONTROL_C_EXIT, whose low byte (58) is what the shell sees.  The
  control event goes through the same handler as Ctrl-Break and closing the
  window, which Wine 8 cannot send (GenerateConsoleCtrlEvent refuses
  Ctrl-Break there).

Usage: win_test.py path/to/dvedit.exe
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# Keep the source tree clean of __pycache__ when CTest runs this.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm as tt  # noqa: E402

DVEDIT = tt.program_under_test()
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
PROJECT_TEMPLATE = os.path.join(HERE, "..", "..", "def.ini")

TITLE = "Dravenhol Editor by Meldo Kastu     V.1b"
MAIN = ["Structures", "Infantry", "Air-Crafts", "Vehicles", "Marine Vehicles", "Save",
        "Load Defult", "Exit"]
STRUCTURES_TO_TESLA = ["iron curtain", "Foreword command center", "advanced tech center",
                       "paradox device?", "weapons factory", "ship yard", "sub pen", "pill box",
                       "camouflaged pill box", "tesla coil"]
TOO_SMALL = "dvedit needs an 80x25 terminal"
MARK = "console text before dvedit"
# STATUS_CONTROL_C_EXIT as a Unix exit status.
CTRL_C_STATUS = 0xC000013A & 0xFF
# Wine draws the console's black as the terminal's default background.
BLACKS = (tt.BLACK, None)


def fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def bars(s):
    """{row: [(first col, last col), ...]} of the blue bars."""
    return {r: s.bg_runs(r, tt.BLUE) for r in range(1, s.height + 1) if s.bg_runs(r, tt.BLUE)}


def main_menu_on(entry):
    def cond(s):
        if s.line(1)[9:9 + len(TITLE)] != TITLE:
            return False
        if any(s.line(3 + i).rstrip() != " " * 9 + t for i, t in enumerate(MAIN)):
            return False
        return bars(s) == {2 + entry: [(10, 9 + len(MAIN[entry - 1]))]}
    return cond


def list_on(texts, entry):
    """The first entries of a list at column 10 from row 3, bar on `entry`."""
    def cond(s):
        if any(s.line(3 + i)[9:9 + len(t)] != t for i, t in enumerate(texts)):
            return False
        return bars(s).get(2 + entry) == [(10, 9 + len(texts[entry - 1]))]
    return cond


def status_word(word):
    def cond(s):
        return s.line(3).rstrip() == " " * 9 + word and all(
            s.line(r).strip() == "" for r in range(1, 26) if r != 3)
    return cond


class Workdir:
    def __init__(self, template, rules="rules.ini"):
        self.path = tempfile.mkdtemp(prefix="dvwin.")
        shutil.copy(template, os.path.join(self.path, "def.ini"))
        if rules is not None:
            shutil.copy(os.path.join(FIXTURES, rules), os.path.join(self.path, "rules.ini"))

    def rules(self):
        with open(os.path.join(self.path, "rules.ini"), "rb") as f:
            return f.read()

    def files(self):
        return sorted(os.listdir(self.path))


class WinCase(unittest.TestCase):
    def start(self, template=PROJECT_TEMPLATE, width=80, height=25, before=None, wait=True):
        self.work = Workdir(template)
        self.addCleanup(shutil.rmtree, self.work.path, True)
        t = tt.Session([DVEDIT], cwd=self.work.path, width=width, height=height, before=before)
        self.addCleanup(t.close)
        t.start()
        if wait:
            # Wine starts its console and the program in a few seconds at most.
            t.wait_stable(main_menu_on(1), timeout=30, what="the main screen")
        return t

    def step(self, t, key, cond, what):
        if len(key) == 1:
            t.type(key)
        else:
            t.send(key)
        return t.wait_for(cond, what="%s after %s" % (what, key))

    def assert_console_given_back(self, t):
        s = t.capture()
        # The buffer the editor found is shown again, with its text.
        self.assertEqual(s.line(1).rstrip(), MARK, s.dump())
        for needle in [TITLE] + MAIN:
            self.assertIsNone(s.find(needle), "%r left on the screen\n%s" % (needle, s.dump()))
        self.assertTrue(t.cursor()[0], "cursor left hidden")


class MainScreen(WinCase):
    def test_title_entries_and_bar_in_their_colours(self):
        t = self.start()
        s = t.capture()
        self.assertEqual(s.line(1), " " * 9 + TITLE + " " * (80 - 9 - len(TITLE)))
        for c in s.cells(10, 1, len(TITLE)):
            if c.ch != " ":
                self.assertEqual(c.shown_fg(), tt.RED, s.dump())
                self.assertIn(c.bg, BLACKS, s.dump())
        for i, text in enumerate(MAIN):
            for c in s.cells(10, 3 + i, len(text)):
                if c.ch != " ":
                    self.assertEqual(c.shown_fg(), tt.BRIGHT_WHITE, "row %d\n%s" % (3 + i, s.dump()))
        for row in [2] + list(range(11, 26)):
            self.assertEqual(s.line(row).strip(), "", "row %d\n%s" % (row, s.dump()))
        # Only the bar is not black.
        for r in range(1, 26):
            for col in range(1, 81):
                if not (r == 3 and 10 <= col <= 19):
                    self.assertIn(s.cell(col, r).bg, BLACKS, "cell %d,%d\n%s" % (col, r, s.dump()))

    def test_bar_moves_and_wraps_around(self):
        t = self.start()
        for key, entry in (("Up", 8), ("Down", 1), ("Down", 2), ("Down", 3), ("Up", 2), ("Up", 1)):
            self.step(t, key, main_menu_on(entry), "bar on %s" % MAIN[entry - 1])
        # Keys the main menu does not act on change nothing.
        before = t.capture().dump()
        for key in ("Left", "Home", "x", "5", "BSpace", "F1"):
            t.send(key)
        self.step(t, "Down", main_menu_on(2), "bar on Infantry after ignored keys")
        s = self.step(t, "Up", main_menu_on(1), "bar on Structures")
        self.assertEqual(before, t.wait_stable(main_menu_on(1)).dump(), s.dump())

    def test_escape_ends_with_status_0_and_gives_the_console_back(self):
        t = self.start(before=MARK)
        self.step(t, "Down", main_menu_on(2), "bar on Infantry")
        t.send("Escape")
        self.assertEqual(t.wait_exit(timeout=5), 0)
        self.assert_console_given_back(t)

    def test_exit_entry_ends_with_status_0(self):
        t = self.start(before=MARK)
        self.step(t, "Up", main_menu_on(8), "bar on Exit")
        t.send("Enter")
        self.assertEqual(t.wait_exit(timeout=5), 0)
        self.assert_console_given_back(t)

    def test_ctrl_c_ends_without_saving_and_gives_the_console_back(self):
        t = self.start(before=MARK)
        self.step(t, "Down", main_menu_on(2), "bar on Infantry")
        t.send("C-c")
        self.assertEqual(t.wait_exit(timeout=5), CTRL_C_STATUS)
        self.assert_console_given_back(t)
        self.assertEqual(self.work.rules(), fixture("rules.ini"))
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])



class WindowSize(WinCase):
    def test_small_console_shows_the_notice_until_it_is_80x25(self):
        for width, height in ((79, 25), (80, 24)):
            with self.subTest(size="%dx%d" % (width, height)):
                t = self.start(width=width, height=height, wait=False)
                s = t.wait_stable(TOO_SMALL, timeout=30)
                self.assertEqual(s.find(TOO_SMALL), (1, 1), s.dump())
                self.assertIsNone(s.find("Dravenhol"), s.dump())
                # Keys typed blind are dropped.
                t.send("Down")
                t.resize(80, 25)
                t.wait_stable(main_menu_on(1), what="the main screen after growing to 80x25")
                self.step(t, "Down", main_menu_on(2), "bar on Infantry")
                t.send("Escape")
                self.assertEqual(t.wait_exit(timeout=5), 0)
                t.close()

    def test_resize_away_and_back_keeps_the_state(self):
        t = self.start()
        for entry in (2, 3, 4):
            self.step(t, "Down", main_menu_on(entry), "bar on %s" % MAIN[entry - 1])
        t.resize(70, 25)
        s = t.wait_stable(TOO_SMALL)
        self.assertIsNone(s.find("Vehicles"), s.dump())
        t.resize(80, 25)
        t.wait_stable(main_menu_on(4), what="the main screen again, bar on Vehicles")
        t.send("Escape")
        self.assertEqual(t.wait_exit(timeout=5), 0)


class Editing(WinCase):
    def test_tesla_coil_cost_900_saved_byte_exact(self):
        t = self.start()
        self.step(t, "Enter", list_on(STRUCTURES_TO_TESLA, 1), "the structures list")
        for entry in range(2, 11):
            self.step(t, "Down", list_on(STRUCTURES_TO_TESLA, entry), "bar moving down")
        self.step(t, "Enter", lambda s: s.line(1).rstrip() == " " * 9 + "tesla coil"
                  and s.line(4)[29:33] == "1500", "the tesla coil's fields")
        self.step(t, "Down", lambda s: bars(s).get(4) == [(10, 13), (30, 33)], "bar on Cost")
        self.step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the number editor's prompt")
        typed = "?"
        for digit in "900":
            typed += digit
            self.step(t, digit, lambda s, x=typed: s.line(4)[50:].rstrip() == x, "the digits")
        self.assertEqual(t.wait_cursor((True, 52 + 3, 4)), (True, 55, 4))
        self.step(t, "Enter", lambda s: s.line(4)[29:].rstrip() == "900"
                  and bars(s).get(4) == [(10, 13), (30, 32)], "900 stored")
        self.step(t, "Escape", list_on(STRUCTURES_TO_TESLA, 10), "the list on tesla coil")
        self.step(t, "Escape", main_menu_on(1), "the main menu")
        self.assertEqual(self.work.rules(), fixture("rules.ini"), "written before Save")
        for entry in range(2, 7):
            self.step(t, "Down", main_menu_on(entry), "bar moving to Save")
        self.step(t, "Enter", status_word("Saved"), "Saved")
        self.assertEqual(self.work.rules(), fixture("rules_tesla_cost_900.ini"))
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"], "temporary left behind")
        self.step(t, "x", main_menu_on(6), "the main menu on Save")
        t.send("Escape")
        self.assertEqual(t.wait_exit(timeout=5), 0)

    def test_load_defult_then_save_puts_the_template_values_back(self):
        t = self.start(template=os.path.join(FIXTURES, "template.ini"))
        self.step(t, "Up", main_menu_on(8), "bar on Exit")
        self.step(t, "Up", main_menu_on(7), "bar on Load Defult")
        self.step(t, "Enter", status_word("Loaded"), "Loaded")
        self.step(t, "Enter", main_menu_on(7), "the main menu")
        self.assertEqual(self.work.rules(), fixture("rules.ini"), "Load Defult wrote")
        self.step(t, "Up", main_menu_on(6), "bar on Save")
        self.step(t, "Enter", status_word("Saved"), "Saved")
        self.assertEqual(self.work.rules(), fixture("rules_defaults.ini"))
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])
        self.step(t, "x", main_menu_on(6), "the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(timeout=5), 0)


class CommandLine(unittest.TestCase):
    def run_exe(self, args, stdin=subprocess.DEVNULL):
        with tempfile.TemporaryDirectory(prefix="dvwincli.") as d:
            r = subprocess.run([tt.wine_loader(), DVEDIT] + args, cwd=d, env=tt.wine_env(),
                               stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=60)
            self.assertEqual(os.listdir(d), [], "files made")
        return r

    def test_same_command_line_as_on_linux(self):
        # Text goes out in text mode: CR LF line ends on Windows.
        for args, status, out, err in (
                (["--help"], 0, b"--version", b""),
                (["--version"], 0, b"dvedit 1.0\r\n", b""),
                (["-h"], 2, b"", b"dvedit: unknown argument '-h'"),
                (["--help", "x"], 2, b"", b"dvedit: unknown argument '--help'")):
            with self.subTest(args=args):
                r = self.run_exe(args)
                self.assertEqual(r.returncode, status, r)
                self.assertIn(out, r.stdout)
                self.assertTrue(r.stderr.startswith(err), r.stderr)
                self.assertNotIn(b"\x1b", r.stdout + r.stderr)

    def test_without_a_console_it_says_so_and_exits_1(self):
        r = self.run_exe([])
        self.assertEqual(r.returncode, 1, r)
        self.assertEqual(r.stdout, b"")
        self.assertEqual(r.stderr.replace(b"\r\n", b"\n"),
                         b"dvedit: needs a terminal that can place the cursor\n")

    def test_output_redirected_from_a_console_is_refused(self):
        # A console for input, but the output goes to a file.
        w = tempfile.mkdtemp(prefix="dvwinout.")
        self.addCleanup(shutil.rmtree, w, True)
        shutil.copy(PROJECT_TEMPLATE, os.path.join(w, "def.ini"))
        out = os.path.join(w, "out.txt")
        t = tt.Session(["/bin/sh", "-c", "%s %s > %s 2>&1" % (tt.wine_loader(), DVEDIT, out)],
                       cwd=w, env=tt.wine_env())
        self.addCleanup(t.close)
        t.start()
        self.assertEqual(t.wait_exit(timeout=30), 1)
        with open(out, "rb") as f:
            self.assertIn(b"dvedit: needs a terminal that can place the cursor", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
