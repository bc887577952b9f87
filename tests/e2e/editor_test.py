"""End-to-end: editing units and saving, on the built dvedit in tmux.

The typical edit (Structures, tesla coil, Cost 900, Escape twice, Save) must
leave a rules.ini that differs from the original in that one line, byte for
byte; "Load Defult" and Save must put the template's values back.

Usage: editor_test.py path/to/dvedit
"""

import fcntl
import os
import shutil
import sys
import tempfile
import threading
import time
import unittest

# Keep the source tree clean of __pycache__ when CTest runs this.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm as tt  # noqa: E402
from dvscreens import (Workdir, fixture, not_found, READ_ONLY, FIXTURES, PROJECT_TEMPLATE, TSLA_VALUES,  # noqa: E402
                       MAIN, STRUCTURES, STRUCTURE_FIELDS, INFANTRY_FIELDS, bars,
                       editor_shows, leave_tesla_coil, main_menu_on, open_tesla_coil, shows_list,
                       save_answered, status_word, step, structures_on, TESLA_COIL, asks, LOAD_QUESTION)

DVEDIT = tt.program_under_test()

# E1 in fixtures/rules.ini over fixtures/template.ini.
E1_VALUES = ["none", "100", "allies", "M1Carbine", "none", "4", "60", "1", "5"]




class EditorCase(unittest.TestCase):
    def work(self, **kw):
        w = Workdir(**kw)
        self.addCleanup(shutil.rmtree, w.path, True)
        return w

    def start(self, work, args=(), cwd=None):
        t = tt.Session([DVEDIT] + list(args), cwd=cwd or work.path)
        self.addCleanup(t.close)
        t.start()
        t.wait_stable(main_menu_on(1), what="the main screen")
        return t

    def step(self, t, key, cond, what):
        return step(t, key, cond, what)

    def save(self, t, from_entry):
        """Moves the main menu bar from `from_entry` to Save and saves."""
        entry = from_entry
        while entry != 6:
            key = "Down" if entry < 6 else "Up"
            entry += 1 if key == "Down" else -1
            self.step(t, key, main_menu_on(entry), "main menu bar on %s" % MAIN[entry - 1])
        s = self.step(t, "Enter", save_answered, "the answer to Save")
        return s

    def quit(self, t, unsaved=False):
        """Esc at the main menu; with unsaved edits it asks first, and N
        quits without saving."""
        t.send("Escape")
        if unsaved:
            t.wait_for(asks(), what="the question")
            t.type("n")
        self.assertEqual(t.wait_exit(), 0)

    def set_tesla_field(self, t, values, row, digits):
        """From the main menu on Structures: types `digits` into field `row`
        (1-based) of the tesla coil, whose fields show `values`, and goes back
        to the main menu on Structures.  Returns the values shown after."""
        open_tesla_coil(t, values)
        for r in range(2, row + 1):
            self.step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, values, r),
                      "bar on %s" % STRUCTURE_FIELDS[r - 1])
        self.step(t, "Enter", lambda s: s.cell(51, 2 + row).ch == "?", "the prompt")
        for digit in digits:
            t.type(digit)
        values = list(values)
        values[row - 1] = digits
        self.step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, values, row),
                  "%s stored" % digits)
        leave_tesla_coil(t)
        return values

    def not_saved_changed(self, t, from_entry):
        """Save, refused for a rules.ini changed on disk: the whole reason on
        the bottom row, where it fits."""
        s = self.save(t, from_entry)
        want = "Not saved: rules.ini changed on disk; Save again to put your changes into it"
        self.assertEqual(s.line(25).rstrip(), want, s.dump())
        self.assertTrue(all(s.line(r).strip() == "" for r in range(1, 25)), s.dump())
        self.step(t, "x", main_menu_on(6), "the main menu")


class TypicalEdit(EditorCase):
    def test_tesla_coil_cost_900_saved_byte_exact(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        s = open_tesla_coil(t, TSLA_VALUES)
        # The header is white on black; nothing of the main screen is left.
        self.assertEqual({c.shown_fg() for c in s.cells(10, 1, 10)}, {tt.BRIGHT_WHITE})
        self.assertIsNone(s.find("Dravenhol"), s.dump())
        self.step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 2),
                  "bar on Cost in both columns")

        # The line editor: "?" at column 51 on Cost's row (4), digits from 52.
        s = self.step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the line editor's prompt")
        self.assertEqual((s.cell(51, 4).shown_fg(), s.cell(51, 4).bg), (tt.BRIGHT_WHITE, tt.BLACK))
        # The cursor shows where the next digit goes.
        self.assertEqual(t.wait_cursor((True, 52, 4)), (True, 52, 4))
        typed = ""
        for digit in "900":
            typed += digit
            s = self.step(t, digit, lambda s, x="?" + typed: s.line(4)[50:50 + len(x)] == x,
                          "the digits typed")
            want = (True, 52 + len(typed), 4)
            self.assertEqual(t.wait_cursor(want), want)
        self.assertEqual(s.line(4)[50:].rstrip(), "?900", s.dump())
        # The old value stays in the value column while typing.
        self.assertEqual(s.line(4)[29:33], "1500", s.dump())

        values = list(TSLA_VALUES)
        values[1] = "900"
        s = self.step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, values, 2),
                      "900 in the value column")
        # No trace of the longer old value, and prompt and digits are gone.
        self.assertEqual(s.line(4)[29:].rstrip(), "900", s.dump())
        self.assertEqual(bars(s)[4], [(10, 13), (30, 32)], s.dump())

        leave_tesla_coil(t)
        # Nothing reaches the disk before Save.
        self.assertEqual(w.rules(), fixture("rules.ini"))
        s = self.save(t, 1)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.assertEqual({c.shown_fg() for c in s.cells(10, 3, 5)}, {tt.RED})

        self.assertEqual(w.rules(), fixture("rules_tesla_cost_900.ini"))
        self.assertEqual(w.files(), ["def.ini", "rules.ini"], "temporary file left behind")

        # One key takes the status word away; the bar is still on Save.
        self.step(t, "x", main_menu_on(6), "the main menu on Save")
        self.quit(t)
        self.assertEqual(w.rules(), fixture("rules_tesla_cost_900.ini"))

    def test_structures_list_scrolls_one_row_at_a_time(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        self.step(t, "Enter", structures_on(1), "the structures list")
        # (key, top, selected) through the 34 structures: the window
        # moves only when the bar leaves it, by one row, and wraps in jumps.
        path = [("Up", 16, 34), ("Down", 0, 1)]
        path += [("Down", 0, e) for e in range(2, 19)]
        path += [("Down", e - 18, e) for e in range(19, 35)]
        path += [("Down", 0, 1), ("Up", 16, 34)]
        path += [("Up", 16, e) for e in range(33, 16, -1)]
        path += [("Up", e - 1, e) for e in range(16, 0, -1)]
        for key, top, sel in path:
            s = self.step(t, key, shows_list(STRUCTURES, 10, 3, top, sel, own=70),
                          "top %d, bar on %s" % (top, STRUCTURES[sel - 1]))
            # Rows 21 and below never show an entry; longer texts that
            # scrolled away leave no tails.
            for r in range(21, 26):
                self.assertEqual(s.line(r).strip(), "", s.dump())
        self.step(t, "Escape", main_menu_on(1), "the main menu")
        self.quit(t)
        self.assertEqual(w.rules(), fixture("rules.ini"))


class Cursor(EditorCase):
    def cursor_hidden(self, t):
        """Whether the pane's cursor is hidden, once the program has had time
        to paint: polled, as tmux learns of it only when the program writes."""
        deadline = time.monotonic() + tt.DEFAULT_TIMEOUT
        while t.pane("#{cursor_flag}") != "0" and time.monotonic() < deadline:
            time.sleep(0.02)
        return t.pane("#{cursor_flag}") == "0"

    def test_cursor_is_hidden_once_the_line_editor_closes(self):
        # Esc with a digit typed, and Enter on a field the store lacks (the
        # value column is not redrawn then): no cursor left blinking.
        w = self.work(template=None, rules=None)
        with open(os.path.join(w.path, "def.ini"), "wb") as f:
            f.write(b"[TSLA]\r\nArmor=heavy\r\n")
        t = self.start(w)
        self.assertTrue(self.cursor_hidden(t), "cursor shown on the main menu")
        values = ["heavy"] + ["n/a"] * 10
        open_tesla_coil(t, values)
        self.step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, values, 2), "bar on Cost")
        for close in ("Escape", "Enter"):
            self.step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the prompt")
            self.step(t, "7", lambda s: s.line(4)[50:].rstrip() == "?7", "a digit typed")
            self.assertEqual(t.wait_cursor((True, 53, 4)), (True, 53, 4))
            self.step(t, close, lambda s: s.line(4)[50:].strip() == "", "the prompt gone")
            self.assertTrue(self.cursor_hidden(t),
                            "cursor left on after %s: %s" % (close, t.cursor()))
        leave_tesla_coil(t)
        self.quit(t)


class GameFolder(EditorCase):
    def test_started_with_a_folder_it_works_there_as_if_started_in_it(self):
        # A relative folder, from a working directory of its own that must
        # stay empty: no def.ini or rules.ini is looked for there, and the
        # temporary file of Save is made beside rules.ini.
        w = self.work(template=PROJECT_TEMPLATE)
        outside = tempfile.mkdtemp(prefix="dve2e-cwd.")
        self.addCleanup(shutil.rmtree, outside, True)
        os.symlink(w.path, os.path.join(outside, "game"))
        t = self.start(w, args=["game"], cwd=outside)
        open_tesla_coil(t, TSLA_VALUES)
        self.step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 2),
                  "bar on Cost")
        self.step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the prompt")
        for digit in "900":
            t.type(digit)
        values = list(TSLA_VALUES)
        values[1] = "900"
        self.step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, values, 2), "900 stored")
        leave_tesla_coil(t)
        s = self.save(t, 1)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.step(t, "x", main_menu_on(6), "the main menu on Save")
        self.quit(t)
        self.assertEqual(w.rules(), fixture("rules_tesla_cost_900.ini"))
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])
        self.assertEqual(os.listdir(outside), ["game"])

    def test_a_folder_without_the_files_reads_none_from_the_working_directory(self):
        # The working directory holds both files; the folder given holds
        # neither, so the editor must say so, as when started in that folder.
        w = self.work(template=os.path.join(FIXTURES, "template.ini"))
        empty = tempfile.mkdtemp(prefix="dve2e-empty.")
        self.addCleanup(shutil.rmtree, empty, True)
        t = tt.Session([DVEDIT, empty], cwd=w.path)
        self.addCleanup(t.close)
        t.start()
        notice = not_found(os.path.realpath(empty))
        s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.find(notice),
                          what="the main screen with the notice")
        # The missing def.ini is no news: the built-in template is used quietly.
        self.assertEqual(s.line(25).rstrip(), notice, s.dump())
        self.assertEqual(s.line(24).strip(), "", s.dump())
        self.quit(t)
        self.assertEqual(os.listdir(empty), [])
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])

    def test_the_notice_names_the_folder_in_its_letters_as_the_terminal_can_show_them(self):
        # A UTF-8 terminal (by the locale) shows each letter in its cell; the
        # C locale's has only ASCII, so each letter is one '?'.  A wide
        # letter takes two cells anywhere, and is a '?' too.
        wide = "\u6e38"
        for locale in ("C.UTF-8", "C"):
            with self.subTest(locale=locale):
                # Short enough to be shown whole.
                game = os.path.realpath(tempfile.mkdtemp(prefix="\u00c9t\u00e9 \u0418\u0433\u0440\u0430 %s." % wide))
                self.addCleanup(shutil.rmtree, game, True)
                if locale == "C":
                    shown = "".join(c if ord(c) < 128 else "?" for c in game)
                else:
                    shown = game.replace(wide, "?")
                env = dict(os.environ, LC_ALL=locale)
                t = tt.Session([DVEDIT, game], cwd=game, env=env)
                self.addCleanup(t.close)
                t.start()
                notice = not_found(shown)
                s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.find("rules.ini not found"),
                                  what="the main screen with the notice")
                self.assertEqual(s.line(25).rstrip(), notice, s.dump())
                self.assertEqual(s.line(24).strip(), "", s.dump())
                # One cell a letter: the notice ends where its letters do.
                self.assertEqual(len(s.line(25).rstrip()), len(notice))
                self.quit(t)
                t.close()

    def test_a_long_folder_is_shortened_in_its_middle_keeping_its_last_name(self):
        # 533 characters of Cyrillic and accented names: too long for the
        # two notice rows.  The start and the last folder, the one the user
        # knows, stay whole.
        w = self.work(template=os.path.join(FIXTURES, "template.ini"), rules=None)
        last = "\u041f\u0430\u043f\u043a\u0430 2 \u2014 \u00c9t\u00e9"
        deep = os.path.join(os.path.realpath(w.path), *(["\u0418\u0433\u0440\u044b \u00e9t\u00e9 %d" % i
                                                         for i in range(40)] + [last]))
        os.makedirs(deep)
        t = tt.Session([DVEDIT, deep], cwd=w.path, env=dict(os.environ, LC_ALL="C.UTF-8"))
        self.addCleanup(t.close)
        t.start()
        s = t.wait_stable(lambda s: main_menu_on(1)(s) and s.find("rules.ini not found in"),
                          what="the main screen with the notice")
        # The folder has no def.ini either, which is not mentioned.
        text = s.line(24).rstrip() + " " + s.line(25).rstrip()
        head = "rules.ini not found in /%s/..." % deep.split("/")[1]
        self.assertTrue(text.startswith(head), s.dump())
        self.assertTrue(text.endswith("/%s: Save will create it" % last), s.dump())
        self.quit(t)


class TemplateValues(EditorCase):
    def test_load_defult_then_save_restores_the_template(self):
        w = self.work(template=os.path.join(FIXTURES, "template.ini"))
        t = self.start(w)
        # First an edit in memory: Infantry, miniguner (E1), Owner := soviet.
        self.step(t, "Down", main_menu_on(2), "bar on Infantry")
        self.step(t, "Enter", lambda s: s.find("miniguner") is not None, "the infantry list")
        self.step(t, "Down", lambda s: s.find("miniguner") and bars(s).get(4) == [(10, 18)],
                  "bar on miniguner")
        self.step(t, "Enter", editor_shows("miniguner", INFANTRY_FIELDS, E1_VALUES, 1),
                  "the miniguner's fields")
        for row in (2, 3):
            self.step(t, "Down", editor_shows("miniguner", INFANTRY_FIELDS, E1_VALUES, row),
                      "bar on %s" % INFANTRY_FIELDS[row - 1])
        # The owner list opens at column 50 from row 5.
        # The owner list opens at column 50 from row 5, on the value.
        self.step(t, "Enter", lambda s: s.line(5)[49:62] == "soviet,allies" and (50, 55) in bars(s).get(7, []),
                  "the owner list on allies")
        self.step(t, "Up", lambda s: (50, 55) in bars(s).get(6, []), "bar on soviet")
        values = list(E1_VALUES)
        values[2] = "soviet"
        s = self.step(t, "Enter", editor_shows("miniguner", INFANTRY_FIELDS, values, 3),
                      "soviet stored")
        # The list is taken off the screen again.
        self.assertEqual(s.line(5)[29:].rstrip(), "soviet", s.dump())
        self.assertEqual(s.line(6)[29:].rstrip(), "M1Carbine", s.dump())
        self.step(t, "Escape", lambda s: s.find("miniguner") and s.find("attack dog"),
                  "the infantry list")
        self.step(t, "Escape", main_menu_on(2), "the main menu")

        self.step(t, "Up", main_menu_on(1), "bar on Structures")
        self.step(t, "Up", main_menu_on(8), "bar on Exit")
        self.step(t, "Up", main_menu_on(7), "bar on Load Defult")
        self.step(t, "Enter", asks(question=LOAD_QUESTION), "the Load Defult question")
        s = self.step(t, "Enter", status_word("Loaded"), "Loaded")
        self.assertEqual({c.shown_fg() for c in s.cells(10, 3, 6)}, {tt.RED})
        self.step(t, "Enter", main_menu_on(7), "the main menu on Load Defult")
        # Load Defult writes nothing by itself.
        self.assertEqual(w.rules(), fixture("rules.ini"))
        s = self.save(t, 7)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.assertEqual(w.rules(), fixture("rules_defaults.ini"))
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])
        self.step(t, "x", main_menu_on(6), "the main menu on Save")
        self.quit(t)

    def test_load_defult_without_save_leaves_the_file(self):
        w = self.work(template=os.path.join(FIXTURES, "template.ini"))
        t = self.start(w)
        self.step(t, "Up", main_menu_on(8), "bar on Exit")
        self.step(t, "Up", main_menu_on(7), "bar on Load Defult")
        self.step(t, "Enter", asks(question=LOAD_QUESTION), "the Load Defult question")
        self.step(t, "Enter", status_word("Loaded"), "Loaded")
        self.step(t, "x", main_menu_on(7), "the main menu")
        self.quit(t, unsaved=True)
        self.assertEqual(w.rules(), fixture("rules.ini"))
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])

    def test_save_without_edits_gives_the_same_bytes(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        s = self.save(t, 1)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.assertEqual(w.rules(), fixture("rules.ini"))
        self.step(t, "x", main_menu_on(6), "the main menu")
        self.quit(t)

    def test_save_creates_a_missing_rules_file_from_the_store(self):
        w = self.work(template=os.path.join(FIXTURES, "template.ini"), rules=None)
        t = self.start(w)
        notice = not_found(os.path.realpath(w.path))
        s = t.wait_stable(lambda s: s.find(notice))
        self.assertEqual(s.find(notice), (1, 25), s.dump())
        # The notice goes with the first key.
        self.step(t, "Down", lambda s: main_menu_on(2)(s) and s.line(25).strip() == "",
                  "the notice gone")
        s = self.save(t, 2)
        self.assertTrue(status_word("Saved")(s), s.dump())
        # The template has no comments or blank lines, so the whole store
        # written out in slot order is the template itself.
        self.assertEqual(w.rules(), fixture("template.ini"))
        self.step(t, "x", main_menu_on(6), "the main menu")
        self.quit(t)

    def test_without_def_ini_the_built_in_template_is_used(self):
        w = self.work(template=None)
        t = self.start(w)
        # Quietly: a game folder has no def.ini, and nothing is to be done.
        s = t.wait_stable(main_menu_on(1))
        self.assertEqual(s.line(24).strip() + s.line(25).strip(), "", s.dump())
        # The built-in template manages the same keys: TSLA's values come
        # from the rules file, none reads n/a.
        open_tesla_coil(t, TSLA_VALUES)
        leave_tesla_coil(t)
        self.quit(t)
        self.assertEqual(w.files(), ["rules.ini"], "no def.ini is written")

    def test_built_in_template_is_the_shipped_def_ini(self):
        # No def.ini and no rules.ini: Save writes the whole store, which is
        # then the built-in template as read.  It must be the project's
        # def.ini: topic and key lines in order, comments and blank lines
        # gone, CR LF line ends.
        with open(PROJECT_TEMPLATE, "rb") as f:
            lines = f.read().replace(b"\r", b"").split(b"\n")[:-1]
        expected, in_topic = [], False
        for line in lines:
            if b"[" in line:
                name = line[line.index(b"[") + 1:]
                name = name[:name.index(b"]")] if b"]" in name else name
                expected.append(b"[" + name + b"]")
                in_topic = True
            elif b"=" in line and in_topic:
                expected.append(line)
        w = self.work(template=None, rules=None)
        t = self.start(w)
        t.wait_stable(lambda s: s.find(" not found in "))
        s = self.save(t, 1)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.assertEqual(w.rules(), b"".join(x + b"\r\n" for x in expected))
        self.step(t, "x", main_menu_on(6), "the main menu")
        self.quit(t)

    def test_a_rules_file_that_cannot_be_written_is_reported(self):
        w = self.work(template=os.path.join(FIXTURES, "template.ini"), rules=None)
        os.mkdir(os.path.join(w.path, "rules.ini"))
        t = self.start(w)
        s = t.wait_stable(lambda s: s.find("rules.ini: Is a directory"))
        self.assertEqual(s.find("rules.ini: Is a directory")[1], 25, s.dump())
        self.step(t, "Down", main_menu_on(2), "bar on Infantry")
        s = self.save(t, 2)
        self.assertEqual(s.line(3).rstrip(), " " * 9 + "Not saved: rules.ini: Is a directory",
                         s.dump())
        self.step(t, "x", main_menu_on(6), "the main menu")
        self.quit(t)
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])
        self.assertEqual(os.listdir(os.path.join(w.path, "rules.ini")), [])


class KeyEncodings(EditorCase):
    def test_line_editor_keys_in_every_encoding(self):
        w = self.work(template=PROJECT_TEMPLATE)
        t = self.start(w)
        open_tesla_coil(t, TSLA_VALUES)
        self.step(t, "Down", editor_shows("tesla coil", STRUCTURE_FIELDS, TSLA_VALUES, 2),
                  "bar on Cost")
        self.step(t, "Enter", lambda s: s.cell(51, 4).ch == "?", "the prompt")
        # Backspace as DEL and as BS; a letter is ignored; Enter as LF.
        for data, shown in ((b"1", "?1"), (b"2", "?12"), (b"\x7f", "?1"), (b"3", "?13"),
                            (b"4", "?134"), (b"\x08", "?13"), (b"a", "?13"), (b"5", "?135")):
            t.send_bytes(data)
            t.wait_for(lambda s, x=shown: s.line(4)[50:].rstrip() == x,
                       what="%s after %r" % (shown, data))
        values = list(TSLA_VALUES)
        values[1] = "135"
        t.send_bytes(b"\n")
        s = t.wait_for(editor_shows("tesla coil", STRUCTURE_FIELDS, values, 2), what="135 stored")
        self.assertEqual(s.line(4)[29:].rstrip(), "135", s.dump())
        leave_tesla_coil(t)
        self.quit(t, unsaved=True)
        # Leaving without Save writes nothing.
        self.assertEqual(w.rules(), fixture("rules.ini"))


class FileText(EditorCase):
    def test_control_bytes_from_the_file_are_shown_as_question_marks(self):
        w = self.work(template=os.path.join(FIXTURES, "template.ini"), rules=None)
        # Escape sequences, a bell and bytes above ASCII in TSLA's values: a
        # terminal must never get them raw (they would reset it, retitle the
        # window, or worse).  No "[" in them: that would make a topic line.
        with open(os.path.join(w.path, "rules.ini"), "wb") as f:
            f.write(b"[TSLA]\r\nArmor=\x1bcX\x07\xe9\r\nCost=\x1b]2;owned\x07\r\n"
                    b"Owner=\x9b2J\tz\r\n")
        t = self.start(w)
        title = t.pane("#{pane_title}")
        # Each control byte shows as a "?".
        values = ["?cX??", "?]2;owned?", "?2J?z"] + [
            "TeslaZap", "TeslaZap", "8", "400", "7", "2", "150", "0"]
        open_tesla_coil(t, values)
        self.assertEqual(t.pane("#{pane_title}"), title)
        leave_tesla_coil(t)
        self.quit(t)


class FileSafety(EditorCase):
    """Files the editor must not read, write over or blame wrongly."""

    def say_not_saved(self, t, from_entry, line):
        s = self.save(t, from_entry)
        self.assertEqual(s.line(3).rstrip(), " " * 9 + line, s.dump())
        self.step(t, "x", main_menu_on(6), "the main menu")

    def test_a_rules_or_template_file_that_is_no_plain_file_is_neither_read_nor_written(self):
        # A FIFO used to hang the program at start for good, a link to
        # /dev/zero to fill memory until it ran out.
        for name, kind, make in (("rules.ini", "FIFO", os.mkfifo),
                                 ("rules.ini", "link to /dev/zero", lambda p: os.symlink("/dev/zero", p)),
                                 ("def.ini", "FIFO", os.mkfifo)):
            with self.subTest(file=name, kind=kind):
                w = self.work(template=os.path.join(FIXTURES, "template.ini"))
                path = os.path.join(w.path, name)
                os.remove(path)
                make(path)
                before = os.lstat(path)
                t = self.start(w)
                notice = "Not loaded: %s: not a regular file" % name
                s = t.wait_stable(lambda s: s.find(notice))
                self.assertEqual(s.find(notice), (1, 25), s.dump())
                self.step(t, "Down", main_menu_on(2), "bar on Infantry")
                if name == "rules.ini":
                    self.say_not_saved(t, 2, "Not saved: rules.ini: not a regular file")
                self.quit(t)
                after = os.lstat(path)
                self.assertEqual((after.st_ino, after.st_mode), (before.st_ino, before.st_mode))
                self.assertNotIn("tiniedit.tmp", w.files())

    def test_a_failed_save_names_the_file_that_failed(self):
        w = self.work(template=os.path.join(FIXTURES, "template.ini"))
        os.mkdir(os.path.join(w.path, "tiniedit.tmp"))
        with open(os.path.join(w.path, "tiniedit.tmp", "kept"), "w") as f:
            f.write("x")
        t = self.start(w)
        self.say_not_saved(t, 1, "Not saved: tiniedit.tmp: Is a directory")
        self.quit(t)
        self.assertEqual(w.rules(), fixture("rules.ini"))
        self.assertEqual(os.listdir(os.path.join(w.path, "tiniedit.tmp")), ["kept"])

    def test_a_rules_file_without_write_permission_is_named_at_start_and_not_saved_even_by_root(self):
        w = self.work(template=os.path.join(FIXTURES, "template.ini"))
        os.chmod(os.path.join(w.path, "rules.ini"), 0o444)
        t = self.start(w)
        s = t.wait_stable(lambda s: s.find(READ_ONLY))
        self.assertEqual(s.find(READ_ONLY), (1, 25), s.dump())
        self.step(t, "Down", lambda s: main_menu_on(2)(s) and s.line(25).strip() == "",
                  "the notice gone")
        self.say_not_saved(t, 2, "Not saved: rules.ini: read-only")
        self.quit(t)
        self.assertEqual(w.rules(), fixture("rules.ini"))
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])

    def test_a_rules_file_that_appeared_since_start_is_not_written_over_unasked(self):
        # Started without rules.ini; another program writes one.  Save used to
        # write the template's defaults over every managed key and say "Saved".
        w = self.work(template=os.path.join(FIXTURES, "template.ini"), rules=None)
        t = self.start(w)
        t.wait_stable(lambda s: s.find(not_found(os.path.realpath(w.path))))
        theirs = fixture("rules.ini")
        with open(os.path.join(w.path, "rules.ini"), "wb") as f:
            f.write(theirs)
        self.not_saved_changed(t, 1)
        self.assertEqual(w.rules(), theirs)
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])
        # Asked again, the editor merges only the user's edits (none) into
        # the file as it now is: the template's values, which the user never
        # set, do not go over theirs.
        s = self.save(t, 6)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.assertEqual(w.rules(), theirs)
        self.step(t, "x", main_menu_on(6), "the main menu")
        self.quit(t)


class TwoEditors(EditorCase):
    """Two editors on one folder, and a reader that must never see a
    partial rules.ini."""

    def watch_rules(self, w, texts):
        """Reads rules.ini over and over until stopped; returns the stop
        function, which gives every text seen that is not one of `texts`."""
        odd, done = [], threading.Event()

        def run():
            while not done.is_set():
                try:
                    with open(os.path.join(w.path, "rules.ini"), "rb") as f:
                        now = f.read()
                except FileNotFoundError:
                    now = None
                if now not in texts and len(odd) < 5:
                    odd.append(now)
                time.sleep(0.001)
        th = threading.Thread(target=run)
        th.start()

        def stop():
            done.set()
            th.join()
            return odd
        return stop

    def test_both_edits_end_up_in_rules_ini(self):
        w = self.work(template=PROJECT_TEMPLATE)
        old = fixture("rules.ini")
        after_x = fixture("rules_tesla_cost_900.ini")
        both = after_x.replace(b"Strength=600", b"Strength=700")
        # Y's refused Save may show for an instant, before its exchange back.
        y_refused = old.replace(b"Strength=600", b"Strength=700")
        stop = self.watch_rules(w, {old, after_x, both, y_refused})
        x = self.start(w)
        y = self.start(w)
        self.set_tesla_field(x, TSLA_VALUES, 2, "900")
        y_values = self.set_tesla_field(y, TSLA_VALUES, 7, "700")
        s = self.save(x, 1)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.assertEqual(w.rules(), after_x)
        # Y read the file before X saved: its Save writes nothing, and it
        # takes in X's Cost, keeping its own Strength.
        self.not_saved_changed(y, 1)
        self.assertEqual(w.rules(), after_x)
        for k in range(6, 1, -1):
            self.step(y, "Up", main_menu_on(k - 1), "main menu bar on %s" % MAIN[k - 2])
        y_values[1] = "900"
        self.step(y, "Enter", structures_on(TESLA_COIL), "the list, still on tesla coil")
        self.step(y, "Enter", lambda s: all(s.line(3 + i)[29:].rstrip() == v for i, v in enumerate(y_values)),
                  "the tesla coil with X's Cost and Y's Strength")
        leave_tesla_coil(y)
        s = self.save(y, 1)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.assertEqual(w.rules(), both)
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])
        for t in (x, y):
            self.step(t, "x", main_menu_on(6), "the main menu")
            self.quit(t)
        self.assertEqual(stop(), [])

    def test_a_save_under_way_in_the_folder_is_waited_for_then_refused(self):
        # Another Save holds tiniedit.tmp (its lock, as a Save holds it):
        # this one must neither remove nor write it, nor touch rules.ini.
        w = self.work(template=PROJECT_TEMPLATE)
        temp = os.path.join(w.path, "tiniedit.tmp")
        with open(temp, "wb") as f:
            f.write(b"another Save's half")
        held = open(temp, "rb")
        self.addCleanup(held.close)
        fcntl.flock(held, fcntl.LOCK_EX)
        t = self.start(w)
        self.set_tesla_field(t, TSLA_VALUES, 2, "900")
        s = self.save(t, 1)
        self.assertEqual(s.line(3).rstrip(),
                         " " * 9 + "Not saved: tiniedit.tmp: another Save is in progress", s.dump())
        self.assertEqual(w.rules(), fixture("rules.ini"))
        with open(temp, "rb") as f:
            self.assertEqual(f.read(), b"another Save's half")
        self.step(t, "x", main_menu_on(6), "the main menu")
        # Once no Save holds it, it is another program's while it was
        # written just now, and kept; a minute old, a crash's: the next
        # Save removes it.
        held.close()
        s = self.save(t, 6)
        self.assertEqual(s.line(3).rstrip(),
                         " " * 9 + "Not saved: tiniedit.tmp: being written by another program", s.dump())
        self.assertEqual(w.rules(), fixture("rules.ini"))
        self.step(t, "x", main_menu_on(6), "the main menu")
        a_minute_ago = time.time() - 60
        os.utime(temp, (a_minute_ago, a_minute_ago))
        s = self.save(t, 6)
        self.assertTrue(status_word("Saved")(s), s.dump())
        self.assertEqual(w.rules(), fixture("rules_tesla_cost_900.ini"))
        self.assertEqual(w.files(), ["def.ini", "rules.ini"])
        self.step(t, "x", main_menu_on(6), "the main menu")
        self.quit(t)


if __name__ == "__main__":
    unittest.main(verbosity=2)
