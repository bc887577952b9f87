"""End-to-end: a user's first minutes on the built dvedit in tmux.  No
stray key loses the edits (the question at leaving, Esc pressed again and
again, Load Defult's question, Enter, Enter in a pick list, Alt chords,
Enter in an empty number), an 80x24 terminal shows every screen and a
smaller one the whole notice, a failure keeps its reason on screen, the
cursor rests on the selection, a folder Save cannot write in is named at
start, and rules.ini itself may be given for its folder.

Usage: everyday_test.py path/to/dvedit
"""

import os
import pwd
import shutil
import sys
import tempfile
import time
import unittest

# Keep the source tree clean of __pycache__ when CTest runs this.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm as tt  # noqa: E402
from dvscreens import (FIXTURES, LOAD_QUESTION, MAIN, PROJECT_TEMPLATE, QUESTION, READ_ONLY, STRUCTURES,  # noqa: E402
                       STRUCTURE_FIELDS, TESLA_COIL, TOO_SMALL_UNSAVED, TSLA_VALUES, Workdir, asks, bars,
                       editor_shows, fixture, leave_tesla_coil, main_menu_on, open_tesla_coil, shows_list,
                       shows_notice, status_word, step, structures_on)

DVEDIT = tt.program_under_test()
WEAPONS = [
    "Colt45", "ZSU-23", "Vulcan", "Maverick", "Camera", "FireballLauncher", "Flamer", "Sniper",
    "ChainGun", "Pistol", "M1Carbine", "Dragon", "Hellfire", "Grenade", "75mm", "90mm", "105mm",
    "120mm", "TurretGun", "MammothTusk", "155mm", "M60mg", "Napalm", "TeslaZap", "Nike", "8Inch",
    "Stinger", "TorpedoTube", "2Inch", "DepthCharge", "ParaBomb", "DogJaw", "Heal", "SCUD"]


class Case(unittest.TestCase):
    def work(self, **kw):
        w = Workdir(**kw)
        self.addCleanup(shutil.rmtree, w.path, True)
        return w

    def start(self, work, argv=None, cwd=None, width=80, height=25, wait=True):
        t = tt.Session(argv or [DVEDIT], cwd=cwd or work.path, width=width, height=height)
        self.addCleanup(t.close)
        t.start()
        if wait:
            t.wait_stable(main_menu_on(1), what="the main screen")
        return t

    def to_entry(self, t, frm, to):
        while frm != to:
            key = "Down" if frm < to else "Up"
            frm += 1 if key == "Down" else -1
            step(t, key, main_menu_on(frm), "bar on %s" % MAIN[frm - 1])

    def type_cost(self, t, digits):
        """From the main menu on Structures: tesla coil's record, its Cost
        typed; the record stays open."""
        open_tesla_coil(t, TSLA_VALUES)
        step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 2), "bar on Cost")
        step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the prompt")
        t.type(digits)
        t.wait_for(lambda s: s.line(4)[50:].rstrip() == "?" + digits, what="the digits")
        values = list(TSLA_VALUES)
        values[1] = digits
        step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, values, 2), "the Cost stored")

    def edit_cost(self, t, digits="900"):
        """From the main menu on Structures: tesla coil's Cost typed, back to
        the main menu on Structures."""
        self.type_cost(t, digits)
        leave_tesla_coil(t)


class Leaving(Case):
    def test_the_question_after_an_edit_and_its_answers(self):
        edited = fixture("rules_tesla_cost_900.ini")
        for way, answer in (("Esc", "Enter"), ("Exit", "Enter"), ("Esc", "n"), ("Exit", "N"),
                            ("Esc", "Escape"), ("Esc", "x")):
            with self.subTest(way=way, answer=answer):
                w = self.work(template=PROJECT_TEMPLATE)
                t = self.start(w)
                self.edit_cost(t)
                if way == "Exit":
                    self.to_entry(t, 1, 8)
                key = "Escape" if way == "Esc" else "Enter"
                s = step(t, key, asks(), "the question")
                self.assertEqual(s.line(24).rstrip(), QUESTION[0], s.dump())
                entry = 1 if way == "Esc" else 8
                self.assertTrue(main_menu_on(entry)(s), "the main menu stays as it was\n" + s.dump())
                if answer in ("Escape", "x"):
                    # Esc and any other key take the question away; the
                    # menu is as it was and the program runs on.
                    if answer == "x":
                        t.type(answer)
                    else:
                        t.send(answer)
                    t.wait_stable(lambda s: main_menu_on(1)(s) and s.line(24).strip() == ""
                                  and s.line(25).strip() == "", what="the main menu again")
                    self.assertIsNone(t.exit_status())
                    step(t, "Escape", asks(), "the question again")
                    answer = "n"
                if answer in ("n", "N"):
                    t.type(answer)
                else:
                    t.send(answer)
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(w.rules(), edited if answer == "Enter" else fixture("rules.ini"))
                self.assertEqual(w.files(), ["def.ini", "rules.ini"])
                t.close()

    def test_esc_four_and_six_times_from_a_unit_never_quit(self):
        # Backing out with Esc is a habit: after an edit it reaches the
        # question on the third Esc, which the fourth takes away again.
        for times in (4, 6):
            with self.subTest(times=times):
                w = self.work(template=PROJECT_TEMPLATE)
                t = self.start(w)
                self.type_cost(t, "900")
                pid = t.program_pid()
                t.wait_idle(pid)
                read = t.input_read(pid)
                for _ in range(times):
                    t.send("Escape")
                    time.sleep(0.1)  # each a lone Esc, not an Alt chord
                self.assertTrue(t.wait_idle(pid, read + times), "the program quit")
                s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.line(25).strip() == "",
                                  what="the main menu, no question")
                self.assertIsNone(t.exit_status())
                # The edit is still there: the question comes, and Enter saves it.
                step(t, "Escape", asks(), "the question")
                t.send("Enter")
                self.assertEqual(t.wait_exit(), 0)
                self.assertEqual(w.rules(), fixture("rules_tesla_cost_900.ini"))
                t.close()

    def test_a_save_that_fails_from_the_question_says_so_in_the_status_colour(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        self.edit_cost(t)
        os.mkdir(os.path.join(w.path, "tiniedit.tmp"))
        step(t, "Escape", asks(), "the question")
        s = step(t, "Enter", lambda s: s.line(3).startswith(" " * 9 + "Not saved: tiniedit.tmp: "), "Not saved")
        self.assertEqual({c.shown_fg() for c in s.cells(10, 3, 9)}, {tt.RED}, s.dump())
        self.assertEqual({c.bg for c in s.cells(10, 3, 9)}, {tt.BLACK}, s.dump())
        step(t, "x", main_menu_on(1), "the main menu")
        step(t, "Escape", asks(), "the question")
        t.type("n")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(w.rules(), fixture("rules.ini"))

    def test_no_question_without_edits_or_right_after_a_save(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        self.edit_cost(t)
        self.to_entry(t, 1, 6)
        step(t, "Enter", status_word("Saved"), "Saved")
        step(t, "x", main_menu_on(6), "the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(w.rules(), fixture("rules_tesla_cost_900.ini"))

    def test_the_too_small_notice_whole_and_n_leaving_it_with_unsaved_edits(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        self.edit_cost(t)
        for width in (70, 60, 40):
            t.resize(width, 25)
            t.wait_stable(shows_notice(TOO_SMALL_UNSAVED, width), what="the notice at %d columns" % width)
        # Esc and other keys wait for a larger terminal.
        pid = t.program_pid()
        t.wait_idle(pid)
        read = t.input_read(pid)
        t.send("Escape")
        time.sleep(0.1)
        t.type("x")
        self.assertTrue(t.wait_idle(pid, read + 2), "Esc quit")
        self.assertIsNone(t.exit_status())
        t.type("N")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(w.rules(), fixture("rules.ini"))


class LoadDefult(Case):
    def test_the_question_both_ways(self):
        for answer in ("Escape", "Enter"):
            with self.subTest(answer=answer):
                w = self.work(template=os.path.join(FIXTURES, "template.ini"))
                t = self.start(w)
                self.to_entry(t, 1, 7)
                s = step(t, "Enter", asks(question=LOAD_QUESTION), "the Load Defult question")
                self.assertTrue(main_menu_on(7)(s), "over the main menu\n" + s.dump())
                if answer == "Escape":
                    step(t, "Escape", lambda s: main_menu_on(7)(s) and s.line(25).strip() == "",
                         "the main menu as it was")
                else:
                    step(t, "Enter", status_word("Loaded"), "Loaded")
                    step(t, "x", main_menu_on(7), "the main menu")
                self.to_entry(t, 7, 6)
                step(t, "Enter", status_word("Saved"), "Saved")
                self.assertEqual(w.rules(), fixture("rules_defaults.ini" if answer == "Enter" else "rules.ini"))
                step(t, "x", main_menu_on(6), "the main menu")
                t.send("Escape")
                self.assertEqual(t.wait_exit(), 0)
                t.close()

    def test_no_question_when_nothing_would_change(self):
        w = self.work(template=os.path.join(FIXTURES, "template.ini"), rules="rules_defaults.ini")
        t = self.start(w)
        self.to_entry(t, 1, 7)
        step(t, "Enter", status_word("Loaded"), "Loaded at once")
        step(t, "x", main_menu_on(7), "the main menu")
        # Nothing became unsaved: Esc quits at once.
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(w.rules(), fixture("rules_defaults.ini"))


class PickLists(Case):
    def test_enter_enter_on_each_pick_list_keeps_the_value(self):
        # Armor and Primary, Secondary are keys the fixture's TSLA lacks
        # (the template's values show); Owner is the file's.  Enter, Enter
        # only looks: nothing unsaved, and Save adds nothing.
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        open_tesla_coil(t, TSLA_VALUES)
        for row in (1, 3, 4, 5):
            while True:
                s = t.capture()
                if editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, row)(s):
                    break
                t.send("Down")
                t.wait_for(lambda s: bool(bars(s)), what="a bar")
            value = TSLA_VALUES[row - 1]
            top = 3 if row == 1 else 5
            step(t, "Enter", lambda s, v=value: any(s.line(r)[49:49 + len(v)] == v and
                                                    (50, 49 + len(v)) in bars(s).get(r, [])
                                                    for r in range(top, 23)), "the list on %s" % value)
            step(t, "Enter", lambda s: s.line(top)[49:].strip() == "" and
                 editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, row)(s), "the value kept")
        leave_tesla_coil(t)
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0, "no question: nothing unsaved")
        self.assertEqual(w.rules(), fixture("rules.ini"))


class Terminals(Case):
    def test_a_terminal_without_a_terminfo_entry_is_drawn_as_xterm(self):
        name = "xterm-kitty" if not tt.have_terminfo("xterm-kitty") else "dvedit-no-such-terminal"
        stand_in = "xterm-256color" if tt.have_terminfo("xterm-256color") else "xterm"
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w, argv=["env", "TERM=" + name, DVEDIT], wait=False)
        notice = "no terminfo entry for %s: drawn as %s" % (name, stand_in)
        s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.find(notice), what="the main screen and the notice")
        self.assertEqual(s.find(notice), (1, 25), s.dump())
        step(t, "Down", main_menu_on(2), "bar on Infantry")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)

    def test_no_term_or_one_that_cannot_place_the_cursor_is_refused(self):
        cases = ((["env", "-u", "TERM"], "dvedit: TERM is not set: start dvedit in a terminal"),
                 (["env", "TERM="], "dvedit: TERM is not set: start dvedit in a terminal"),
                 (["env", "TERM=dumb"], 'dvedit: the terminal "dumb" cannot place the cursor'))
        for prefix, message in cases:
            with self.subTest(argv=prefix):
                w = self.work(template=PROJECT_TEMPLATE)
                t = self.start(w, argv=prefix + [DVEDIT], wait=False)
                self.assertEqual(t.wait_exit(), 1)
                s = t.capture()
                self.assertEqual(s.line(1).rstrip(), message, s.dump())
                self.assertEqual(w.files(), ["def.ini", "rules.ini"])
                t.close()


class Cursor(Case):
    def test_the_cursor_rests_on_the_selected_row(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        self.assertEqual(t.wait_cursor((False, 10, 3)), (False, 10, 3), "main menu, Structures")
        step(t, "Down", main_menu_on(2), "bar on Infantry")
        self.assertEqual(t.wait_cursor((False, 10, 4)), (False, 10, 4), "main menu, Infantry")
        step(t, "Up", main_menu_on(1), "bar on Structures")
        step(t, "Enter", structures_on(1), "the structures list")
        step(t, "Down", structures_on(2), "bar on entry 2")
        self.assertEqual(t.wait_cursor((False, 10, 4)), (False, 10, 4), "the list's second entry")
        step(t, "Up", structures_on(1), "bar on entry 1")
        for entry in range(2, TESLA_COIL + 1):
            t.send("Down")
        t.wait_for(structures_on(TESLA_COIL), what="bar on tesla coil")
        step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 1), "the record")
        step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 2), "bar on Cost")
        step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 3), "bar on Owner")
        self.assertEqual(t.wait_cursor((False, 10, 5)), (False, 10, 5), "the record's Owner")
        leave_tesla_coil(t)
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)


class StrayKeys(Case):
    def test_alt_chords_change_nothing(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        # Alt+S sends ESC and "s" at once: it used to quit, status 0.
        pid = t.program_pid()
        t.wait_idle(pid)
        before = t.capture().dump()
        read = t.input_read(pid)
        t.send("M-s")
        # Both bytes read and the program waiting for more: the chord judged.
        self.assertTrue(t.wait_idle(pid, read + 2), "Alt+S quit")
        t.wait_output_shown()
        self.assertEqual(t.capture().dump(), before)
        step(t, "Enter", structures_on(1), "the structures list")
        step(t, "Down", structures_on(2), "bar on entry 2")
        read = t.input_read(pid)
        t.send("M-x")
        self.assertTrue(t.wait_idle(pid, read + 2), "Alt+X quit")
        s = step(t, "Down", structures_on(3), "bar on entry 3, still in the list")
        self.assertTrue(structures_on(3)(s), s.dump())
        # A lone Esc still acts, and nothing was edited: it quits at once.
        step(t, "Escape", main_menu_on(1), "the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(w.rules(), fixture("rules.ini"))

    def test_enter_with_nothing_typed_keeps_the_value(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        open_tesla_coil(t, TSLA_VALUES)
        step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 2), "bar on Cost")
        # Enter and Enter (the first key is judged only as a digit or
        # Backspace), Esc and Enter; then a digit typed and erased.
        for keys in (["Enter", "Enter"], ["Escape", "Enter"], ["7", "BSpace", "Enter"]):
            step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the prompt")
            for k in keys[:-1]:
                if k == "7":
                    t.type(k)
                else:
                    t.send(k)
                # A key within the escape delay of an Esc would make the two
                # an Alt chord: a lone Esc is what is meant here.
                if k == "Escape":
                    time.sleep(0.2)
            t.wait_for(lambda s: s.line(4)[50:].rstrip() == "?", what="nothing typed")
            s = step(t, keys[-1], lambda s: s.line(4)[50:].strip() == "" and
                     editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 2)(s), "the value kept")
            self.assertEqual(s.line(4)[29:].rstrip(), "1500", s.dump())
        leave_tesla_coil(t)
        self.to_entry(t, 1, 6)
        step(t, "Enter", status_word("Saved"), "Saved")
        self.assertEqual(w.rules(), fixture("rules.ini"), "no key written empty")
        step(t, "x", main_menu_on(6), "the main menu")
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)


class SmallTerminal(Case):
    def test_every_screen_on_80x24_with_the_notices_on_rows_23_and_24(self):
        w = self.work(template=None)  # no def.ini: the built-in template, quietly
        os.chmod(os.path.join(w.path, "rules.ini"), 0o444)
        t = self.start(w, height=24, wait=False)
        s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.find(READ_ONLY), what="the main screen")
        # The notice on the last row the terminal has (both rows are shown
        # by the question below).
        self.assertEqual(s.find(READ_ONLY), (1, 24), s.dump())
        self.assertEqual(s.line(23).strip(), "", s.dump())
        # The structures list, its window of 18 rows scrolled to its end.
        step(t, "Enter", structures_on(1), "the structures list")
        for entry in range(2, len(STRUCTURES) + 1):
            t.send("Down")
        s = t.wait_for(shows_list(STRUCTURES, 10, 3, len(STRUCTURES) - 18, len(STRUCTURES), own=70),
                       what="the list's last entry")
        self.assertEqual(s.line(20)[9:].rstrip(), STRUCTURES[-1], s.dump())
        for entry in range(len(STRUCTURES) - 1, TESLA_COIL - 1, -1):
            t.send("Up")
        t.wait_for(shows_list(STRUCTURES, 10, 3, TESLA_COIL - 1, TESLA_COIL, own=70), what="bar on tesla coil")
        s = step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 1), "the tesla coil")
        # The weapon list: rows 5 to 22, its last row the screen's last but two.
        for r in range(2, 5):
            step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, r), "bar down")
        # It opens on the value, TeslaZap, the 24th: scrolled so that it
        # stands on the window's last row.
        zap = WEAPONS.index("TeslaZap")
        s = step(t, "Enter", lambda s: s.line(22)[49:].rstrip() == WEAPONS[zap], "the weapon list")
        s = t.wait_stable(lambda s: s.line(5)[49:].rstrip() == WEAPONS[zap - 17])
        for i in range(18):
            self.assertEqual(s.line(5 + i)[49:].rstrip(), WEAPONS[zap - 17 + i], s.dump())
        self.assertEqual(s.line(23).strip(), "", s.dump())
        t.send("Down")
        s = t.wait_stable(lambda s: s.line(22)[49:].rstrip() == WEAPONS[zap + 1], what="the list scrolled")
        self.assertEqual(s.line(5)[49:].rstrip(), WEAPONS[zap - 16], s.dump())
        t.send("Escape")
        t.wait_for(lambda s: s.line(5)[49:].strip() == "", what="the list closed")
        step(t, "Up", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 3), "bar up")
        step(t, "Up", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 2), "bar on Cost")
        step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the prompt")
        t.type("5")
        values = list(TSLA_VALUES)
        values[1] = "5"
        step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, values, 2), "5 stored")
        step(t, "Escape", shows_list(STRUCTURES, 10, 3, TESLA_COIL - 1, TESLA_COIL, own=70), "the list")
        step(t, "Escape", main_menu_on(1), "the main menu")
        # Save's refusal at row 3, the question on rows 23 and 24.
        self.to_entry(t, 1, 6)
        refused = " " * 9 + "Not saved: rules.ini: read-only"
        step(t, "Enter", lambda s: s.line(3).rstrip() == refused and all(
            s.line(r).strip() == "" for r in range(1, 25) if r != 3), "Not saved")
        step(t, "x", main_menu_on(6), "the main menu")
        s = step(t, "Escape", asks(24), "the question on rows 23 and 24")
        t.type("n")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(w.rules(), fixture("rules.ini"))


# The effective user a folder of root's is not writable for.
NOBODY = pwd.getpwnam("nobody") if "nobody" in [p.pw_name for p in pwd.getpwall()] else None


class Folders(Case):
    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv") and NOBODY,
                         "needs root, setpriv and a user nobody to run as another user")
    def test_a_folder_save_cannot_write_in_is_named_at_start_and_the_reason_kept_at_save(self):
        # A deep game folder of root's with a rules.ini anyone may write,
        # the editor run as nobody.
        w = self.work(template=PROJECT_TEMPLATE)
        os.chmod(w.path, 0o755)
        deep = w.path
        while len(deep) < 300:
            deep = os.path.join(deep, "another quite long folder name")
        deep = os.path.join(deep, "the game")
        os.makedirs(deep)
        for f in ("def.ini", "rules.ini"):
            os.rename(os.path.join(w.path, f), os.path.join(deep, f))
            os.chmod(os.path.join(deep, f), 0o666)
        w.path = deep
        argv = ["setpriv", "--reuid=%d" % NOBODY.pw_uid, "--regid=%d" % NOBODY.pw_gid, "--clear-groups",
                DVEDIT]
        t = self.start(w, argv=argv, wait=False)
        reason = os.strerror(13)
        s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.find("Save cannot write in"),
                          what="the folder notice")
        # Shortened in its middle to fit the two notice rows, the last
        # folder whole.
        text = s.line(24).rstrip() + " " + s.line(25).rstrip()
        self.assertTrue(text.startswith("Save cannot write in /tmp/.../"), s.dump())
        self.assertTrue(text.endswith("/the game: " + reason), s.dump())
        self.edit_cost(t)
        # Save still tries, and says why it failed: the folder, shortened to
        # fit the two notice rows, and the whole reason.
        self.to_entry(t, 1, 6)
        t.send("Enter")
        s = t.wait_stable(lambda s: "Not saved" in s.text(), what="Not saved")
        self.assertTrue(s.line(24).startswith("Not saved: /"), s.dump())
        self.assertIn("...", s.line(24) + s.line(25), s.dump())
        self.assertTrue(s.line(25).rstrip().endswith("/the game: " + reason), s.dump())
        self.assertTrue(all(s.line(r).strip() == "" for r in range(1, 24)), s.dump())
        self.assertEqual(w.rules(), fixture("rules.ini"))
        step(t, "x", main_menu_on(6), "the main menu")
        step(t, "Escape", asks(), "the question")
        t.type("n")
        self.assertEqual(t.wait_exit(), 0)

    def test_rules_ini_as_the_argument_opens_its_folder(self):
        w = self.work(template=PROJECT_TEMPLATE)
        outside = tempfile.mkdtemp(prefix="dve2e-cwd.")
        self.addCleanup(shutil.rmtree, outside, True)
        t = self.start(w, argv=[DVEDIT, os.path.join(w.path, "rules.ini")], cwd=outside)
        open_tesla_coil(t, TSLA_VALUES)
        leave_tesla_coil(t)
        t.send("Escape")
        self.assertEqual(t.wait_exit(), 0)
        self.assertEqual(os.listdir(outside), [])
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
