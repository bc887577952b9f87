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
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# Keep the source tree clean of __pycache__ when CTest runs this.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm as tt  # noqa: E402

from dvscreens import (Workdir, fixture, not_found, READ_ONLY, FIXTURES, PROJECT_TEMPLATE, TSLA_VALUES,  # noqa: E402
                       MAIN, STRUCTURE_FIELDS, TITLE, TOO_SMALL_WIN as TOO_SMALL, bars, editor_shows,
                       leave_tesla_coil, main_menu_on, open_tesla_coil, save_answered, status_word, step,
                       asks, structures_on, LOAD_QUESTION, TOO_SMALL_UNSAVED_WIN, shows_notice)

DVEDIT = tt.program_under_test()
PRESS_ANY_KEY = "Press any key to close this window."
MARK = "console text before dvedit"
# STATUS_CONTROL_C_EXIT as a Unix exit status.
CTRL_C_STATUS = 0xC000013A & 0xFF
# Wine draws the console's black as the terminal's default background.
BLACKS = (tt.BLACK, None)




class WinCase(unittest.TestCase):
    def start(self, template=PROJECT_TEMPLATE, width=80, height=25, before=None, wait=True,
              args=(), cwd=None):
        self.work = Workdir(template)
        self.addCleanup(shutil.rmtree, self.work.path, True)
        t = tt.Session([DVEDIT] + list(args), cwd=cwd or self.work.path, width=width,
                       height=height, before=before)
        self.addCleanup(t.close)
        t.start()
        if wait:
            # Wine starts its console and the program in a few seconds at most.
            t.wait_stable(main_menu_on(1), what="the main screen")
        return t

    def step(self, t, key, cond, what):
        return step(t, key, cond, what)

    def save(self, t, from_entry):
        """Moves the main menu bar from `from_entry` down to Save and saves."""
        for entry in range(from_entry + 1, 7):
            self.step(t, "Down", main_menu_on(entry), "bar on %s" % MAIN[entry - 1])
        t.send("Enter")
        # Wine's console shows a screen as it is written, in pieces: judge the
        # whole of it once it is drawn.
        return t.wait_stable(save_answered, what="the answer to Save")

    def edit_tesla_cost_900(self, t):
        """From the main menu: tesla coil's Cost typed as 900, back to the
        main menu on Structures."""
        open_tesla_coil(t, TSLA_VALUES)
        self.step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 2),
                  "bar on Cost")
        self.step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the number editor's prompt")
        typed = "?"
        for digit in "900":
            typed += digit
            self.step(t, digit, lambda s, x=typed: s.line(4)[50:].rstrip() == x, "the digits")
        # The cursor stands where the next digit goes.
        self.assertEqual(t.wait_cursor((True, 55, 4)), (True, 55, 4))
        values = list(TSLA_VALUES)
        values[1] = "900"
        # Wine draws a screen in pieces: the prompt's row is judged whole,
        # once "?900" is gone from it too.
        self.step(t, "Enter", lambda s: editor_shows("tesla coil", STRUCTURE_FIELDS, values, 2)(s) and
                  s.line(4)[29:].rstrip() == "900", "900 stored and the prompt gone")
        leave_tesla_coil(t)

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
        self.assertEqual(t.wait_exit(), 0)
        self.assert_console_given_back(t)

    def test_exit_entry_ends_with_status_0(self):
        t = self.start(before=MARK)
        self.step(t, "Up", main_menu_on(8), "bar on Exit")
        t.send("Enter")
        self.assertEqual(t.wait_exit(), 0)
        self.assert_console_given_back(t)

    def test_ctrl_c_ends_without_saving_and_gives_the_console_back(self):
        t = self.start(before=MARK)
        self.step(t, "Down", main_menu_on(2), "bar on Infantry")
        t.send("C-c")
        self.assertEqual(t.wait_exit(), CTRL_C_STATUS)
        self.assert_console_given_back(t)
        self.assertEqual(self.work.rules(), fixture("rules.ini"))
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])



class Journal(WinCase):
    """The values typed survive the program's being killed: the journal is
    on disk before the next key is read, and the next start offers it."""

    def test_values_of_a_killed_program_are_offered_at_the_next_start(self):
        state = tempfile.mkdtemp(prefix="dvstate.")
        self.addCleanup(shutil.rmtree, state, True)
        self.work = Workdir(PROJECT_TEMPLATE)
        self.addCleanup(shutil.rmtree, self.work.path, True)
        t = tt.Session([DVEDIT], cwd=self.work.path, state=state)
        self.addCleanup(t.close)
        t.start()
        t.wait_stable(main_menu_on(1), what="the main screen")
        self.edit_tesla_cost_900(t)
        folder = os.path.join(state, "dvedit")
        deadline = time.monotonic() + tt.DEFAULT_TIMEOUT
        while not any(b"Cost=900" in whole(os.path.join(folder, n))
                      for n in (os.listdir(folder) if os.path.isdir(folder) else []) if n.endswith(".ini")):
            self.assertLess(time.monotonic(), deadline, "no journal with the value")
            time.sleep(0.05)
        os.kill(windows_process(DVEDIT, state), signal.SIGKILL)
        t.wait_exit()
        t.close()
        t = tt.Session([DVEDIT], cwd=self.work.path, state=state)
        self.addCleanup(t.close)
        t.start()
        t.wait_stable(lambda s: main_menu_on(1)(s) and s.line(24).rstrip() ==
                      "Unsaved changes from an earlier session (1 value): take them in?",
                      what="the offer")
        t.send("Enter")
        t.wait_stable(lambda s: main_menu_on(1)(s) and s.line(24).strip() == "", what="the main menu")
        self.save(t, 1)
        t.send("Escape")
        t.wait_stable(main_menu_on(6), what="the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.work.rules(), fixture("rules_tesla_cost_900.ini"))
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])


def whole(path):
    with open(path, "rb") as f:
        return f.read()


def windows_process(program, state):
    """The pid of the Unix process Wine runs `program` in, for the session
    whose state folder is `state` (its environment names it)."""
    name = tt.windows_path(program).encode()
    mark = b"XDG_STATE_HOME=" + state.encode() + b"\0"
    for p in os.listdir("/proc"):
        try:
            with open("/proc/%s/cmdline" % p, "rb") as f:
                cmd = f.read()
            with open("/proc/%s/environ" % p, "rb") as f:
                env = f.read()
        except (OSError, ValueError):
            continue
        if cmd.startswith(name + b"\0") and mark in env:
            return int(p)
    raise AssertionError("no Wine process runs %s" % program)


class WindowSize(WinCase):
    def test_small_console_shows_the_notice_until_it_is_80x24(self):
        for width, height in ((79, 25), (80, 23)):
            with self.subTest(size="%dx%d" % (width, height)):
                t = self.start(width=width, height=height, wait=False)
                s = t.wait_stable(TOO_SMALL)
                self.assertEqual(s.find(TOO_SMALL), (1, 1), s.dump())
                self.assertIsNone(s.find("Dravenhol"), s.dump())
                # Keys typed blind are dropped.
                t.send("Down")
                t.resize(80, 25)
                t.wait_stable(main_menu_on(1), what="the main screen after growing to 80x25")
                self.step(t, "Down", main_menu_on(2), "bar on Infantry")
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                t.close()

    def test_escape_leaves_a_small_console_with_status_0(self):
        t = self.start(width=70, height=25, before=MARK, wait=False)
        s = t.wait_stable(TOO_SMALL)
        self.assertEqual(s.find(TOO_SMALL), (1, 1), s.dump())
        t.send("Down", "Enter")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assert_console_given_back(t)
        self.assertEqual(self.work.rules(), fixture("rules.ini"))

    def test_larger_console_shows_the_grid_at_the_top_left(self):
        t = self.start(width=100, height=30)
        s = t.capture()
        for r in range(1, 31):
            self.assertEqual(s.line(r)[80:].strip(), "", "row %d\n%s" % (r, s.dump()))
        for r in range(26, 31):
            self.assertEqual(s.line(r).strip(), "", "row %d\n%s" % (r, s.dump()))
        self.step(t, "Down", main_menu_on(2), "bar on Infantry")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)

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
        self.assertEqual(t.wait_exit(), 0)


class Editing(WinCase):
    def test_tesla_coil_cost_900_saved_byte_exact(self):
        t = self.start()
        self.edit_tesla_cost_900(t)
        self.assertEqual(self.work.rules(), fixture("rules.ini"), "written before Save")
        s = self.save(t, 1)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.assertEqual(self.work.rules(), fixture("rules_tesla_cost_900.ini"))
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"], "temporary left behind")
        self.step(t, "x", main_menu_on(6), "the main menu on Save")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.work.rules(), fixture("rules_tesla_cost_900.ini"))

    def test_started_with_the_game_folder_it_works_there(self):
        for name in (None, "Spiel Übung Игра"):
            with self.subTest(folder=name):
                self.game_folder_case(name)

    def game_folder_case(self, name):
        # The folder as a Windows program is given it, from a working
        # directory that must stay empty; a name outside any one code page
        # reaches the program whole.
        outside = tempfile.mkdtemp(prefix="dvwin-cwd.")
        self.addCleanup(shutil.rmtree, outside, True)
        work = Workdir(PROJECT_TEMPLATE)
        self.addCleanup(shutil.rmtree, work.path, True)
        if name is not None:
            named = os.path.join(work.path, name)
            os.mkdir(named)
            for f in ("def.ini", "rules.ini"):
                os.rename(os.path.join(work.path, f), os.path.join(named, f))
            work.path = named
        t = tt.Session([DVEDIT, tt.windows_path(work.path)], cwd=outside)
        self.addCleanup(t.close)
        t.start()
        t.wait_stable(main_menu_on(1), what="the main screen")
        self.work = work
        self.edit_tesla_cost_900(t)
        s = self.save(t, 1)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.step(t, "x", main_menu_on(6), "the main menu on Save")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(work.rules(), fixture("rules_tesla_cost_900.ini"))
        self.assertEqual(work.files(), ["def.ini", "rules.ini"])
        self.assertEqual(os.listdir(outside), [])

    def test_load_defult_then_save_puts_the_template_values_back(self):
        t = self.start(template=os.path.join(FIXTURES, "template.ini"))
        self.step(t, "Up", main_menu_on(8), "bar on Exit")
        self.step(t, "Up", main_menu_on(7), "bar on Load Defult")
        self.step(t, "Enter", asks(question=LOAD_QUESTION), "the Load Defult question")
        self.step(t, "Escape", lambda s: main_menu_on(7)(s) and s.line(25).strip() == "", "back, nothing loaded")
        self.step(t, "Enter", asks(question=LOAD_QUESTION), "the Load Defult question again")
        self.step(t, "Enter", status_word("Loaded"), "Loaded")
        self.step(t, "Enter", main_menu_on(7), "the main menu")
        self.assertEqual(self.work.rules(), fixture("rules.ini"), "Load Defult wrote")
        self.step(t, "Up", main_menu_on(6), "bar on Save")
        self.step(t, "Enter", status_word("Saved"), "Saved")
        self.assertEqual(self.work.rules(), fixture("rules_defaults.ini"))
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])
        self.step(t, "x", main_menu_on(6), "the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)


class Files(WinCase):
    def test_a_missing_rules_file_is_named_with_its_folder(self):
        self.work = Workdir(PROJECT_TEMPLATE, rules=None)
        self.addCleanup(shutil.rmtree, self.work.path, True)
        t = tt.Session([DVEDIT], cwd=self.work.path)
        self.addCleanup(t.close)
        t.start()
        notice = not_found(tt.windows_path(os.path.realpath(self.work.path)))
        s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.find(notice), what=notice)
        self.assertEqual(s.find(notice), (1, 25), s.dump())
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)

    def test_a_read_only_rules_file_is_named_at_start_and_at_save(self):
        # Wine gives a file without write permission the read-only attribute.
        self.work = Workdir(PROJECT_TEMPLATE)
        self.addCleanup(shutil.rmtree, self.work.path, True)
        os.chmod(os.path.join(self.work.path, "rules.ini"), 0o444)
        t = tt.Session([DVEDIT], cwd=self.work.path)
        self.addCleanup(t.close)
        t.start()
        s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.find(READ_ONLY), what=READ_ONLY)
        self.assertEqual(s.find(READ_ONLY), (1, 25), s.dump())
        s = self.save(t, 1)
        self.assertEqual(s.line(3).rstrip(), " " * 9 + "Not saved: rules.ini: read-only", s.dump())
        self.step(t, "x", main_menu_on(6), "the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.work.rules(), fixture("rules.ini"))

    def test_a_quoted_folder_ending_in_a_backslash_is_the_folder(self):
        # "Z:\...\My Game\" as Explorer and tab completion write it: the C
        # runtime hands the program the folder with a '"' on its end.  Wine
        # quotes the arguments it is given from Unix correctly, so the line
        # has to come from a batch file, through cmd, as a player's would.
        self.work = Workdir(PROJECT_TEMPLATE)
        self.addCleanup(shutil.rmtree, self.work.path, True)
        game = os.path.join(self.work.path, "My Game")
        os.mkdir(game)
        for f in ("def.ini", "rules.ini"):
            os.rename(os.path.join(self.work.path, f), os.path.join(game, f))
        self.work.path = game
        outside = tempfile.mkdtemp(prefix="dvwin-cwd.")
        self.addCleanup(shutil.rmtree, outside, True)
        bat = os.path.join(outside, "start.bat")
        with open(bat, "wb") as f:
            f.write(('@"%s" "%s\\"\r\n' % (tt.windows_path(DVEDIT), tt.windows_path(game))).encode())
        for how, argv in (("a batch file", [tt.wine_loader(), "cmd", "/c", tt.windows_path(bat)]),
                          ("Wine", tt.windows_command([DVEDIT, tt.windows_path(game) + "\\"]))):
            with self.subTest(started_from=how):
                t = tt.Session(["/bin/sh", "-c", " ".join(shlex.quote(a) for a in argv)], cwd=outside,
                               env=tt.wine_env())
                self.addCleanup(t.close)
                t.start()
                s = t.wait_stable(main_menu_on(1), what="the main screen")
                self.assertEqual(s.line(25).strip(), "", "rules.ini was not read: " + s.dump())
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                t.close()

    def test_a_game_folder_deeper_than_max_path_is_edited_and_saved(self):
        work = Workdir(PROJECT_TEMPLATE)
        self.addCleanup(shutil.rmtree, work.path, True)
        deep = work.path
        while len(tt.windows_path(deep)) <= 300:
            deep = os.path.join(deep, "a rather long folder name")
        os.makedirs(deep)
        for f in ("def.ini", "rules.ini"):
            os.rename(os.path.join(work.path, f), os.path.join(deep, f))
        work.path = deep
        self.work = work
        t = tt.Session([DVEDIT, tt.windows_path(deep)], cwd=tempfile.gettempdir())
        self.addCleanup(t.close)
        t.start()
        s = t.wait_stable(main_menu_on(1), what="the main screen")
        self.assertEqual(s.line(25).strip(), "", "rules.ini was not read: " + s.dump())
        s = self.save(t, 1)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.step(t, "x", main_menu_on(6), "the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(work.rules(), fixture("rules.ini"))
        self.assertEqual(work.files(), ["def.ini", "rules.ini"])


class Everyday(WinCase):
    """What the Windows end does on its own: the keys Alt is held for, a
    console of 80x24, the folder check, the rules file's name in any case;
    and the question at leaving, through the Windows program."""

    def test_the_question_at_esc_and_at_exit(self):
        t = self.start()
        self.edit_tesla_cost_900(t)
        t.send("Escape")
        t.wait_stable(asks(), what="the question")
        self.step(t, "x", lambda s: main_menu_on(1)(s) and s.line(25).strip() == "", "the main menu again")
        # Esc in the question goes back too.
        t.send("Escape")
        t.wait_stable(asks(), what="the question")
        self.step(t, "Escape", lambda s: main_menu_on(1)(s) and s.line(25).strip() == "", "the main menu again")
        self.step(t, "Up", main_menu_on(8), "bar on Exit")
        t.send("Enter")
        t.wait_stable(asks(), what="the question at Exit")
        t.send("Enter")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.work.rules(), fixture("rules_tesla_cost_900.ini"))
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])

    def test_alt_chords_change_nothing(self):
        t = self.start()
        before = t.capture().dump()
        t.send("M-s")
        self.step(t, "Down", main_menu_on(2), "bar on Infantry, still running")
        self.step(t, "Up", main_menu_on(1), "bar on Structures")
        self.assertEqual(t.capture().dump(), before)
        self.step(t, "Enter", structures_on(1), "the structures list")
        t.send("M-x")
        self.step(t, "Down", structures_on(2), "bar on entry 2, still in the list")
        # Alt and a digit types nothing.
        open_values = list(TSLA_VALUES)
        for _ in range(3, 10):
            t.send("Down")
        self.step(t, "Down", structures_on(10), "bar on tesla coil")
        self.step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, open_values, 1), "the tesla coil")
        self.step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, open_values, 2), "bar on Cost")
        self.step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the prompt")
        t.send("M-5")
        self.step(t, "7", lambda s: s.line(4)[50:].rstrip() == "?7", "only the 7 typed")
        self.step(t, "Escape", lambda s: s.line(4)[50:].strip() == "", "the number editor closed")
        self.step(t, "Escape", structures_on(10), "the list")
        self.step(t, "Escape", main_menu_on(1), "the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.work.rules(), fixture("rules.ini"))

    def test_a_console_of_80x24_and_n_on_the_notice(self):
        t = self.start(height=24)
        self.edit_tesla_cost_900(t)
        t.send("Escape")
        s = t.wait_stable(asks(24), what="the question on rows 23 and 24")
        self.step(t, "x", lambda s: main_menu_on(1)(s) and s.line(24).strip() == "", "the main menu again")
        for width in (60, 40):
            t.resize(width, 24)
            t.wait_stable(shows_notice(TOO_SMALL_UNSAVED_WIN, width), what="the whole notice at %d" % width)
        t.send("Escape")
        t.type("x")
        t.wait_stable(shows_notice(TOO_SMALL_UNSAVED_WIN, 40), what="the notice still")
        self.assertIsNone(t.exit_status(), "Esc must not quit")
        t.type("n")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.work.rules(), fixture("rules.ini"))

    def test_a_folder_save_cannot_write_in_is_named_at_start(self):
        self.work = Workdir(PROJECT_TEMPLATE)
        self.addCleanup(shutil.rmtree, self.work.path, True)
        # Immutable: not even root (whom these tests run as) may make a
        # file in it, and Wine hears the system say so.
        if subprocess.run(["chattr", "+i", self.work.path], stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("chattr +i is not available here")
        self.addCleanup(subprocess.run, ["chattr", "-i", self.work.path])
        t = tt.Session([DVEDIT], cwd=self.work.path)
        self.addCleanup(t.close)
        t.start()
        start = "Save cannot write in " + tt.windows_path(os.path.realpath(self.work.path)) + ": "
        s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.find(start), what=start)
        self.assertEqual(s.find(start), (1, 25), s.dump())
        self.assertGreater(len(s.line(25).rstrip()), len(start), "the reason: " + s.dump())
        s = self.save(t, 1)
        self.assertIn("Not saved: ", s.text(), s.dump())
        self.step(t, "x", main_menu_on(6), "the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.work.rules(), fixture("rules.ini"))
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])

    def test_rules_ini_in_any_case_opens_its_folder(self):
        outside = tempfile.mkdtemp(prefix="dvwin-cwd.")
        self.addCleanup(shutil.rmtree, outside, True)
        self.work = Workdir(PROJECT_TEMPLATE)
        self.addCleanup(shutil.rmtree, self.work.path, True)
        t = tt.Session([DVEDIT, tt.windows_path(self.work.path) + "\\RULES.INI"], cwd=outside)
        self.addCleanup(t.close)
        t.start()
        t.wait_stable(main_menu_on(1), what="the main screen")
        open_tesla_coil(t, TSLA_VALUES)
        leave_tesla_coil(t)
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(os.listdir(outside), [])


class PlayerErrors(unittest.TestCase):
    """An error before the editor starts, in a console window of the
    program's own (double-click, a folder dropped on it) and from a shell."""

    def session(self, command, env=None):
        t = tt.Session(["/bin/sh", "-c", command], cwd=self.work, env=tt.wine_env(env))
        self.addCleanup(t.close)
        t.start()
        return t

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="dvwinerr.")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.missing = tt.windows_path(os.path.join(self.work, "gone"))

    def test_own_console_waits_for_a_key_after_the_error(self):
        t = self.session("%s %s %s" % (tt.wine_loader(), DVEDIT, shlex.quote(self.missing)))
        s = t.wait_stable(PRESS_ANY_KEY)
        self.assertIn("dvedit: %s: " % self.missing, s.text(), s.dump())
        # Still there, waiting, until a key comes.
        self.assertIsNone(t.exit_status())
        t.send("Enter")
        self.assertEqual(t.wait_exit(), 2)

    def test_own_console_waits_for_a_key_after_the_help(self):
        t = self.session("%s %s /?" % (tt.wine_loader(), DVEDIT))
        s = t.wait_stable(PRESS_ANY_KEY)
        self.assertIn("Usage: dvedit [game folder | /? | /version]", s.text(), s.dump())
        self.assertIsNone(t.exit_status())
        t.send("Enter")
        self.assertEqual(t.wait_exit(), 0)

    def test_help_from_cmd_exits_at_once(self):
        t = self.session("%s cmd /c %s /?" % (tt.wine_loader(), shlex.quote(tt.windows_path(DVEDIT))))
        self.assertEqual(t.wait_exit(), 0, t.capture().dump())
        s = t.capture()
        self.assertIn("Usage: dvedit", s.text(), s.dump())
        self.assertNotIn(PRESS_ANY_KEY, s.text(), s.dump())

    def test_from_cmd_or_a_program_sharing_the_console_it_exits_at_once(self):
        for how, command in (("cmd", "%s cmd /c %s %s" % (tt.wine_loader(), shlex.quote(tt.windows_path(DVEDIT)),
                                                          shlex.quote(self.missing))),
                             ("console driver", " ".join(shlex.quote(a) for a in tt.windows_command(
                                 [DVEDIT, self.missing])))):
            with self.subTest(started_by=how):
                t = self.session(command)
                self.assertEqual(t.wait_exit(), 2)
                s = t.capture()
                self.assertIn("dvedit: %s: " % self.missing, s.text(), s.dump())
                self.assertNotIn(PRESS_ANY_KEY, s.text(), s.dump())


def make_locale(name):
    """A locale of the C library made for these tests (localedef, from the
    locales package's sources) in a folder of their own: the directory for
    LOCPATH, or None when it cannot be had."""
    base = os.path.join(tempfile.gettempdir(), "dvedit-locales")
    target = os.path.join(base, name)
    if os.path.isdir(target):
        return base
    os.makedirs(base, exist_ok=True)
    lang, charset = name.split(".")
    r = subprocess.run(["localedef", "-i", lang, "-f", charset, target], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return base if r.returncode == 0 and os.path.isdir(target) else None


class Locales(WinCase):
    """French and Russian Windows: the console's code page is 850 or 866,
    the system's messages are in French or Russian."""

    LOCALES = (("fr_FR.UTF-8", "Jeu été"), ("ru_RU.UTF-8", "Игра"))

    def locale_env(self, name):
        path = make_locale(name)
        if path is None:
            self.skipTest("the locale %s cannot be made here (no locales package)" % name)
        return dict(os.environ, LC_ALL=name, LOCPATH=path)

    def english_reason(self, folder):
        r = subprocess.run([tt.wine_loader(), DVEDIT, folder], env=tt.wine_env(dict(os.environ, LC_ALL="C.UTF-8")),
                           stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=2 * tt.DEFAULT_TIMEOUT)
        return r.stderr.decode("utf-8").rstrip("\r\n").rsplit(": ", 1)[1]

    def test_stderr_shows_every_letter_on_the_console_and_is_utf8_redirected(self):
        work = tempfile.mkdtemp(prefix="dvwinloc.")
        self.addCleanup(shutil.rmtree, work, True)
        for name, folder in self.LOCALES:
            with self.subTest(locale=name):
                env = self.locale_env(name)
                missing = tt.windows_path(os.path.join(work, folder))
                reason = self.english_reason(missing)
                # On the console (through the driver, which shares it).
                t = tt.Session([DVEDIT, missing], cwd=work, env=env)
                self.addCleanup(t.close)
                t.start()
                self.assertEqual(t.wait_exit(), 2)
                s = t.capture()
                self.assertIn("dvedit: %s: %s" % (missing, reason), s.text(), s.dump())
                t.close()
                # Redirected: UTF-8, whatever the code page.
                r = subprocess.run([tt.wine_loader(), DVEDIT, missing], env=tt.wine_env(env),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, timeout=2 * tt.DEFAULT_TIMEOUT)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr, ("dvedit: %s: %s\r\n" % (missing, reason)).encode("utf-8"))

    def test_a_game_folder_named_in_its_language_is_drawn_in_its_letters(self):
        # As the zip leaves it: the program beside rules.ini and no def.ini,
        # which is not mentioned.  The folder's letters, one cell each, on
        # the console of a French or a Russian Windows.
        for (name, _), folder in zip(self.LOCALES, ("Strat\u00e9gie \u00c9dition", "\u0421\u0442\u0440\u0430\u0442\u0435\u0433\u0438\u044f")):
            with self.subTest(locale=name):
                env = self.locale_env(name)
                # Short enough to be shown whole.
                top = tempfile.mkdtemp(prefix="w", dir="/tmp")
                self.addCleanup(shutil.rmtree, top, True)
                game = os.path.join(top, folder)
                os.mkdir(game)
                t = tt.Session([DVEDIT, tt.windows_path(game)], cwd=top, env=env)
                self.addCleanup(t.close)
                t.start()
                notice = not_found(tt.windows_path(game))
                s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.line(25).rstrip() == notice,
                                  what="the notice")
                self.assertEqual(s.line(25).rstrip(), notice, s.dump())
                self.assertEqual(s.line(24).strip(), "", "a missing def.ini is no news: " + s.dump())
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(os.listdir(game), [])
                t.close()

    def test_a_system_message_on_the_screen_is_readable(self):
        for name, _ in self.LOCALES:
            with self.subTest(locale=name):
                env = self.locale_env(name)
                work = Workdir(PROJECT_TEMPLATE, rules=None)
                self.addCleanup(shutil.rmtree, work.path, True)
                # A folder in rules.ini's place: the system refuses to read it.
                os.mkdir(os.path.join(work.path, "rules.ini"))
                t = tt.Session([DVEDIT], cwd=work.path, env=env)
                self.addCleanup(t.close)
                t.start()
                s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.line(25).rstrip() ==
                                  "Not loaded: rules.ini: Access denied", what="the read failure")
                self.assertEqual(s.line(25).rstrip(), "Not loaded: rules.ini: Access denied", s.dump())
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                t.close()


class CommandLine(unittest.TestCase):
    def run_exe(self, args, stdin=subprocess.DEVNULL):
        with tempfile.TemporaryDirectory(prefix="dvwincli.") as d:
            r = subprocess.run([tt.wine_loader(), DVEDIT] + args, cwd=d, env=tt.wine_env(),
                               stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               timeout=2 * tt.DEFAULT_TIMEOUT)
            self.assertEqual(os.listdir(d), [], "files made")
        return r

    def test_every_way_of_asking_for_help_shows_it_in_a_players_words(self):
        for form in ("/?", "/h", "/help", "-?", "-h", "--help", "/H", "/HELP", "--Help"):
            with self.subTest(form=form):
                r = self.run_exe([form])
                self.assertEqual(r.returncode, 0, r)
                self.assertEqual(r.stderr, b"")
                # The Windows way of asking, the game's folder, and dropping
                # it on the program; no shell's words.
                for words in (b"/?", b"game's folder", b"drop the game's folder on dvedit.exe",
                              b"dvedit-README.txt"):
                    self.assertIn(words, r.stdout)
                for words in (b"DIR", b"current directory", b"template"):
                    self.assertNotIn(words, r.stdout)

    def test_same_command_line_as_on_linux(self):
        hint = b"(drop one game folder on dvedit.exe, or see dvedit /?)\r\n"
        # Text goes out in text mode: CR LF line ends on Windows.
        for args, status, out, err in (
                (["--version"], 0, b"dvedit 1.0\r\n", b""),
                # The Windows way of asking, in any case.
                (["/version"], 0, b"dvedit 1.0\r\n", b""),
                (["/VERSION"], 0, b"dvedit 1.0\r\n", b""),
                (["/Version"], 0, b"dvedit 1.0\r\n", b""),
                (["-x"], 2, b"", b"dvedit: unknown argument '-x' " + hint),
                (["/?", "x"], 2, b"", b"dvedit: too many arguments: give one option or one folder " + hint),
                (["--help", "x"], 2, b"", b"dvedit: too many arguments"),
                # The reason is the system's own text, as every file error.
                (["no-such-folder"], 2, b"", b"dvedit: no-such-folder: ")):
            with self.subTest(args=args):
                r = self.run_exe(args)
                self.assertEqual(r.returncode, status, r)
                self.assertIn(out, r.stdout)
                self.assertTrue(r.stderr.startswith(err), r.stderr)
                self.assertNotIn(b"\x1b", r.stdout + r.stderr)

    def test_a_file_other_than_rules_ini_is_refused_with_what_to_give(self):
        with tempfile.TemporaryDirectory(prefix="dvwinfile.") as d:
            with open(os.path.join(d, "def.ini"), "w") as f:
                f.write("[TSLA]\n")
            path = tt.windows_path(os.path.join(d, "def.ini"))
            r = self.run_exe([path])
        self.assertEqual(r.returncode, 2, r)
        self.assertEqual(r.stderr, ("dvedit: %s is a file: give the game folder, the one that holds rules.ini\r\n"
                                    % path).encode())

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
        # The console is the program's own, but the message went to the
        # file: there is nothing in the window to wait for.
        self.assertEqual(t.wait_exit(), 1)
        with open(out, "rb") as f:
            self.assertIn(b"dvedit: needs a terminal that can place the cursor", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
