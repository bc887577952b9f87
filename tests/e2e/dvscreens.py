"""What dvedit's screens show and how to get to them, for the end-to-end tests:
the catalogue's texts, wait conditions for each screen, and the key paths
the tests share.  Coordinates are 1-based, column first, as in tmuxterm.
"""

import os
import shutil
import tempfile

import tmuxterm as tt

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
# The project's def.ini, the template built into the program.
PROJECT_TEMPLATE = os.path.join(HERE, "..", "..", "def.ini")
# Printed in the terminal before dvedit starts: row 1 shows it again once the
# terminal is given back.
MARK = "shell prompt before dvedit"

TITLE = "Dravenhol Editor by Meldo Kastu     V.1b"
# Shown instead of the screen while the terminal is smaller than 80x24; a
# Windows console is a window.
TOO_SMALL = "dvedit needs an 80x24 terminal (Esc quits)"
TOO_SMALL_WIN = "dvedit needs an 80x24 window (Esc quits)"
# With unsaved edits.
TOO_SMALL_UNSAVED = "dvedit needs an 80x24 terminal (unsaved changes: N quits without saving them)"
TOO_SMALL_UNSAVED_WIN = "dvedit needs an 80x24 window (unsaved changes: N quits without saving them)"
# The question at leaving with unsaved edits, on the screen's last two rows.
QUESTION = ("Unsaved changes: save them before quitting?",
            "Enter saves and quits, N quits without saving, any other key goes back")
# The question of Load Defult when it would change a value.
LOAD_QUESTION = ("Load Defult: replace every unit's values with the defaults?",
                 "Enter replaces them, any other key goes back")
MAIN = ["Structures", "Infantry", "Air-Crafts", "Vehicles", "Marine Vehicles", "Save",
        "Load Defult", "Exit"]
STRUCTURES = [
    "iron curtain", "Foreword command center", "advanced tech center", "paradox device?",
    "weapons factory", "ship yard", "sub pen", "pill box", "camouflaged pill box", "tesla coil",
    "gun turret", "anti aircraft gun", "flame tower", "construction yard", "refinery",
    "storage silo", "helipad", "radar dome", "gap generator", "sam sites", "missile silo",
    "air field", "power plant", "advanced power plant", "soviet tech center", "hospital",
    "biological research laboratory", "Soviet barracks", "allied barracks", "dog kennel",
    "service depot", "sand bag barrier", "concrete wall", "barbed wire"]
TESLA_COIL = STRUCTURES.index("tesla coil") + 1
STRUCTURE_FIELDS = ["Armor", "Cost", "Owner", "Primary", "Secondary", "Sight", "Strength",
                    "TechLevel", "Adjacent", "Power", "Storage"]
INFANTRY_FIELDS = ["Armor", "Cost", "Owner", "Primary", "Secondary", "Sight", "Strength",
                   "TechLevel", "Speed"]
# TSLA's values in fixtures/rules.ini, in field order.
TSLA_VALUES = ["concrete", "1500", "soviet", "TeslaZap", "TeslaZap", "9", "600", "9", "3",
               "-150 ; drains", "0"]


def main_screen_shown(s):
    return s.line(1)[9:9 + len(TITLE)] == TITLE and s.line(10)[9:13] == "Exit"


def bar_on(entry):
    """A wait condition: the main screen with every blue cell on the row of
    `entry` (1-based)."""
    def cond(s):
        if not main_screen_shown(s):
            return False
        cells = s.cells_with_bg(tt.BLUE)
        return bool(cells) and all(r == 2 + entry for _, r in cells)
    return cond


def bars(s):
    """{row: [(first col, last col), ...]} of the blue bars on the screen."""
    out = {}
    for r in range(1, s.height + 1):
        runs = s.bg_runs(r, tt.BLUE)
        if runs:
            out[r] = runs
    return out


def shows_list(texts, col, first_row, top, selected, own=20):
    """A wait condition: a menu at `col` from `first_row` shows `texts` from
    0-based index `top` on, 18 rows at most, with nothing behind a text in
    the `own` columns the menu has to itself; the 1-based entry `selected` is
    on the bar, exactly as wide as its text, and no other bar starts at that
    column."""
    visible = texts[top:top + 18]

    def cond(s):
        for i, text in enumerate(visible):
            line = s.line(first_row + i)
            if line[col - 1:col - 1 + len(text)] != text:
                return False
            if line[col - 1 + len(text):col - 1 + own].strip() != "":
                return False
        row = first_row + (selected - 1 - top)
        want = (col, col + len(texts[selected - 1]) - 1)
        b = bars(s)
        at_col = [(r, run) for r, runs in b.items() for run in runs if run[0] == col]
        return at_col == [(row, want)]
    return cond


def structures_on(entry):
    """The structures list from its first entry, the bar on `entry`."""
    return shows_list(STRUCTURES, 10, 3, 0, entry, own=70)


def main_menu_on(entry):
    def cond(s):
        return (s.line(1)[9:9 + len(TITLE)] == TITLE
                and shows_list(MAIN, 10, 3, 0, entry)(s))
    return cond


def asks(height=25, question=QUESTION):
    """A wait condition: the question on the last two of `height` rows, the
    main menu behind it."""
    def cond(s):
        return (s.line(1)[9:9 + len(TITLE)] == TITLE and s.line(height - 1).rstrip() == question[0]
                and s.line(height).rstrip() == question[1])
    return cond


def wrapped(text, width):
    """The rows of `text` wrapped at `width` as the too-small notice is:
    broken at blanks, a word whole where it fits a row."""
    rows, line = [], ""
    for word in text.split(" "):
        while len(word) > width:
            if line:
                rows.append(line)
                line = ""
            rows.append(word[:width])
            word = word[width:]
        if not line:
            line = word
        elif len(line) + 1 + len(word) <= width:
            line += " " + word
        else:
            rows.append(line)
            line = word
    if line:
        rows.append(line)
    return rows


def shows_notice(text, width):
    """A wait condition: the too-small notice whole at the top-left, wrapped
    at `width`."""
    want = wrapped(text, width)

    def cond(s):
        return [s.line(r + 1).rstrip() for r in range(len(want))] == want
    return cond


def status_word(word):
    """The status word alone on the screen at column 10, row 3."""
    def cond(s):
        return s.line(3).rstrip() == " " * 9 + word and all(
            s.line(r).strip() == "" for r in range(1, 26) if r != 3)
    return cond


def save_answered(s):
    """A wait condition: the answer to a Save, "Saved" or "Not saved: ...",
    alone on the screen (on whichever row it fits)."""
    shown = [s.line(r).strip() for r in range(1, s.height + 1) if s.line(r).strip()]
    return len(shown) == 1 and (shown[0] == "Saved" or shown[0].startswith("Not saved"))


def editor_shows(header, names, values, selected):
    def cond(s):
        if s.line(1).rstrip() != " " * 9 + header:
            return False
        return (shows_list(names, 10, 3, 0, selected)(s)
                and shows_list(values, 30, 3, 0, selected)(s))
    return cond


def step(t, key, cond, what):
    """One key (a tmux key name, else typed as text), then the screen it must
    lead to, which is returned."""
    if key in ("Up", "Down", "Enter", "Escape", "BSpace", "Left", "Right", "PageUp"):
        t.send(key)
    else:
        t.type(key)
    return t.wait_for(cond, what="%s after %s" % (what, key))


def open_tesla_coil(t, values):
    """From the main menu on Structures: the structures list, the bar down to
    tesla coil, Enter; the record editor must show `values` with the bar on
    the first field.  Returns that screen."""
    step(t, "Enter", structures_on(1), "the structures list")
    for entry in range(2, TESLA_COIL + 1):
        step(t, "Down", structures_on(entry), "bar on %s" % STRUCTURES[entry - 1])
    return step(t, "Enter", editor_shows("tesla coil", STRUCTURE_FIELDS, values, 1),
                "the tesla coil's fields")


def leave_tesla_coil(t):
    """From the tesla coil's record back to the main menu on Structures."""
    step(t, "Escape", structures_on(TESLA_COIL), "the list on tesla coil")
    step(t, "Escape", main_menu_on(1), "the main menu on Structures")


def not_found(folder):
    """The start-up notice for a missing rules.ini in `folder` (a path short
    enough to be shown whole)."""
    return "rules.ini not found in %s: Save will create it" % folder


READ_ONLY = "rules.ini is read-only: Save will not write it"


def fixture(name):
    """The bytes of an end-to-end fixture file."""
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


class Workdir:
    """A scratch game folder: `template` copied in as def.ini (none when
    None), the fixture `rules` as rules.ini (none when None)."""

    def __init__(self, template=None, rules="rules.ini", prefix="dve2e."):
        self.path = tempfile.mkdtemp(prefix=prefix)
        if template is not None:
            shutil.copy(template, os.path.join(self.path, "def.ini"))
        if rules is not None:
            shutil.copy(os.path.join(FIXTURES, rules), os.path.join(self.path, "rules.ini"))

    def rules(self):
        with open(os.path.join(self.path, "rules.ini"), "rb") as f:
            return f.read()

    def files(self):
        return sorted(os.listdir(self.path))
