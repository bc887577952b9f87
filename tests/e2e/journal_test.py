"""End-to-end: unsaved values survive every end that is not the main menu's.
After each accepted value the editor keeps a journal in its state folder
(XDG_STATE_HOME here); a kill, a hang-up, SIGTERM or Ctrl-C leaves it, and
the next start on the folder offers it.  Enter takes the values in, N
discards the journal, another key keeps it for later; a running editor's
journal is not offered, a damaged one is named and left, one whose values
the file already holds goes without a word, and nothing is ever written in
the game folder but rules.ini.

Usage: journal_test.py path/to/dvedit
"""

import os
import shutil
import signal
import sys
import tempfile
import time
import unittest

# Keep the source tree clean of __pycache__ when CTest runs this.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm as tt  # noqa: E402
from dvscreens import (PROJECT_TEMPLATE, LOAD_QUESTION, QUESTION, STRUCTURE_FIELDS, TSLA_VALUES, Workdir, asks,  # noqa: E402
                       editor_shows, fixture, leave_tesla_coil, main_menu_on, open_tesla_coil, status_word,
                       step)

DVEDIT = tt.program_under_test()

OFFER_KEYS = "Enter takes them in, N discards them, any other key keeps them for later"
# Cost and Strength of the tesla coil, as edit_tesla_coil types them.
EDITED = {"Cost": "900", "Strength": "700"}
EDITED_RULES = fixture("rules_tesla_cost_900.ini").replace(b"Strength=600", b"Strength=700")


def offer(count):
    """A wait condition: the offer of `count` values on the last two rows,
    over the main menu."""
    noun = "value" if count == 1 else "values"
    first = "Unsaved changes from an earlier session (%d %s): take them in?" % (count, noun)

    def cond(s):
        return main_menu_on(1)(s) and s.line(24).rstrip() == first and s.line(25).rstrip() == OFFER_KEYS
    return cond



class Case(unittest.TestCase):
    def setUp(self):
        self.work = Workdir(template=PROJECT_TEMPLATE, prefix="dvjournal.")
        self.addCleanup(shutil.rmtree, self.work.path, True)
        # One state folder for the runs of a test: what one leaves the next sees.
        self.state = tempfile.mkdtemp(prefix="dvstate.")
        self.addCleanup(shutil.rmtree, self.state, True)

    def journals(self):
        folder = os.path.join(self.state, "dvedit")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def journal_path(self):
        names = self.journals()
        self.assertEqual(len(names), 1, names)
        return os.path.join(self.state, "dvedit", names[0])

    def start(self, cond=main_menu_on(1), what="the main screen"):
        t = tt.Session([DVEDIT], cwd=self.work.path, state=self.state)
        self.addCleanup(t.close)
        t.start()
        t.wait_stable(cond, what=what)
        return t

    def start_quietly(self):
        """A start with nothing to offer: the main menu, and once the program
        waits for its first key, still nothing on the notice rows."""
        t = self.start()
        t.wait_idle(t.program_pid())
        s = t.wait_output_shown()
        self.assertEqual(s.line(24).strip() + s.line(25).strip(), "", s.dump())
        return t

    def type_field(self, t, row, digits, values):
        """In the tesla coil's record, the bar on the field of `row` (1-based
        from its first field): the number typed and taken."""
        step(t, "Enter", lambda s: s.cell(51, 2 + row).ch == "?", "the prompt")
        t.type(digits)
        t.wait_for(lambda s: s.line(2 + row)[50:].rstrip() == "?" + digits, what="the digits")
        values[row - 1] = digits
        step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, values, row), "the value taken")

    def edit_tesla_coil(self, t):
        """Cost and Strength typed, back at the main menu; returns once the
        program waits for the next key, its journal written."""
        values = list(TSLA_VALUES)
        open_tesla_coil(t, values)
        step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, values, 2), "bar on Cost")
        self.type_field(t, 2, EDITED["Cost"], values)
        for row in range(3, 8):
            step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, values, row), "bar down")
        self.type_field(t, 7, EDITED["Strength"], values)
        leave_tesla_coil(t)
        t.wait_idle(t.program_pid())
        return values

    def end_by(self, t, way):
        """Ends the program as `way` says and waits until it is gone."""
        pid = t.program_pid()
        if way == "SIGHUP":
            t.tmux("kill-window", "-t", "=dv:")  # the terminal hangs up
        elif way == "Ctrl-C":
            t.send("C-c")
        else:
            os.kill(pid, getattr(signal, way))
        deadline = time.monotonic() + tt.DEFAULT_TIMEOUT
        while not tt.gone(pid) and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertTrue(tt.gone(pid), "still running after %s" % way)
        t.close()

    def left_behind(self, way="SIGKILL"):
        """A session with the two edits, ended by `way`: its journal left."""
        t = self.start()
        self.edit_tesla_coil(t)
        self.end_by(t, way)
        self.assertEqual(len(self.journals()), 1, "no journal after %s" % way)


class Ends(Case):
    def test_each_end_leaves_the_values_to_be_taken_in_and_saved(self):
        for way in ("SIGKILL", "SIGHUP", "SIGTERM", "Ctrl-C"):
            with self.subTest(way=way):
                self.left_behind(way)
                t = self.start(offer(2), "the offer")
                step(t, "Enter", lambda s: main_menu_on(1)(s) and s.line(25).strip() == "", "the main menu")
                values = list(TSLA_VALUES)
                values[1], values[6] = EDITED["Cost"], EDITED["Strength"]
                open_tesla_coil(t, values)
                leave_tesla_coil(t)
                # They are the user's edits: leaving asks, and Enter saves them.
                step(t, "Escape", asks(), "the question at leaving")
                t.send("Enter")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(self.work.rules(), EDITED_RULES)
                self.assertEqual(self.journals(), [])
                self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])
                t.close()
                shutil.copy(os.path.join(os.path.dirname(__file__), "fixtures", "rules.ini"),
                            os.path.join(self.work.path, "rules.ini"))


class Answers(Case):
    def test_another_key_keeps_them_for_later_and_n_discards_them(self):
        self.left_behind()
        journal = self.journal_path()
        with open(journal, "rb") as f:
            kept = f.read()
        t = self.start(offer(2), "the offer")
        step(t, "x", lambda s: main_menu_on(1)(s) and s.line(25).strip() == "", "the main menu")
        # Not taken in: nothing unsaved, so Esc quits without a question.
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        t.close()
        with open(journal, "rb") as f:
            self.assertEqual(f.read(), kept, "the journal kept for later changed")
        for n in ("n", "N"):
            with self.subTest(key=n):
                t = self.start(offer(2), "the offer again")
                step(t, n, lambda s: main_menu_on(1)(s) and s.line(25).strip() == "", "the main menu")
                t.wait_idle(t.program_pid())
                self.assertEqual(self.journals(), [])
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                t.close()
                t = self.start_quietly()
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                t.close()
                self.left_behind()
        self.assertEqual(self.work.rules(), fixture("rules.ini"))
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])

    def test_a_running_editors_journal_is_not_offered(self):
        first = self.start()
        self.edit_tesla_coil(first)
        second = self.start_quietly()
        second.send("Escape")
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(len(self.journals()), 1, "the running editor's journal was touched")
        # Once the first has ended, it is offered.
        self.end_by(first, "SIGKILL")
        self.start(offer(2), "the offer")

    def test_values_the_file_already_holds_go_without_a_question(self):
        self.left_behind()
        # The Save went through; only the journal's removal was lost.
        with open(os.path.join(self.work.path, "rules.ini"), "wb") as f:
            f.write(EDITED_RULES)
        t = self.start_quietly()
        self.assertEqual(self.journals(), [])
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)


class Files(Case):
    def test_rules_changed_between_sessions_take_the_values_in_its_new_text(self):
        self.left_behind()
        changed = fixture("rules.ini").replace(b"GameSpeed=4", b"GameSpeed=5").replace(b"Sight=9", b"Sight=10")
        with open(os.path.join(self.work.path, "rules.ini"), "wb") as f:
            f.write(changed)
        t = self.start(offer(2), "the offer")
        step(t, "Enter", lambda s: main_menu_on(1)(s) and s.line(25).strip() == "", "the main menu")
        for entry in range(2, 7):
            step(t, "Down", main_menu_on(entry), "the bar down to Save")
        step(t, "Enter", status_word("Saved"), "Saved")
        t.wait_idle(t.program_pid())
        self.assertEqual(self.work.rules(),
                         changed.replace(b"Cost=1500", b"Cost=900").replace(b"Strength=600", b"Strength=700"))
        self.assertEqual(self.journals(), [])
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])

    def test_a_damaged_journal_is_named_and_left_as_it_is(self):
        for damage, reason in ((lambda b: b[:-3], "cut short"),
                               (lambda b: b.replace(b"Folder=/", b"Folder=/elsewhere/"), "another game folder's"),
                               (lambda b: b.replace(b"Format=1", b"Format=2"), "written by a newer dvedit"),
                               (lambda b: b"not a journal\n", "not a dvedit journal")):
            with self.subTest(reason=reason):
                self.left_behind()
                journal = self.journal_path()
                with open(journal, "rb") as f:
                    bad = damage(f.read())
                with open(journal, "wb") as f:
                    f.write(bad)
                t = self.start(lambda s: main_menu_on(1)(s) and "Unsaved changes not taken in: " in s.text(),
                               "the notice")
                s = t.capture()
                shown = (s.line(24).rstrip() + " " + s.line(25).rstrip()).strip()
                self.assertTrue(shown.endswith(": " + reason), s.dump())
                self.assertIn(os.path.basename(journal)[-12:], shown.replace(" ", ""))
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0, "nothing was taken in")
                with open(journal, "rb") as f:
                    self.assertEqual(f.read(), bad)
                os.remove(journal)

    def test_no_journal_after_a_save_or_after_n_at_the_question(self):
        t = self.start()
        self.edit_tesla_coil(t)
        for entry in range(2, 7):
            step(t, "Down", main_menu_on(entry), "the bar down to Save")
        step(t, "Enter", status_word("Saved"), "Saved")
        t.wait_idle(t.program_pid())
        self.assertEqual(self.journals(), [])
        step(t, "x", main_menu_on(6), "the main menu")
        # Load Defult's values are the user's too: kept, then let go.
        step(t, "Down", main_menu_on(7), "the bar on Load Defult")
        step(t, "Enter", asks(question=LOAD_QUESTION), "Load Defult's question")
        step(t, "Enter", status_word("Loaded"), "Loaded")
        t.wait_idle(t.program_pid())
        self.assertEqual(len(self.journals()), 1)
        step(t, "x", main_menu_on(7), "the main menu")
        step(t, "Escape", lambda s: asks()(s) and main_menu_on(7)(s), "the question")
        t.send("n")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.journals(), [])
        self.assertEqual(self.work.files(), ["def.ini", "rules.ini"])

    def test_a_state_folder_that_cannot_be_made_is_said_and_editing_goes_on(self):
        with open(os.path.join(self.state, "dvedit"), "w") as f:
            f.write("in the way\n")
        notice = "Unsaved changes cannot be kept: %s/dvedit: Not a directory" % self.state
        t = self.start(lambda s: main_menu_on(1)(s) and s.line(25).rstrip() == notice, "the notice")
        self.edit_tesla_coil(t)
        step(t, "Escape", asks(), "the question")
        self.assertEqual(t.capture().line(24).rstrip(), QUESTION[0])
        t.send("Enter")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(self.work.rules(), EDITED_RULES)


if __name__ == "__main__":
    unittest.main()
