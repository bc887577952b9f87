"""End-to-end: what the terminal shows after many keys, each sending only
the change, equals the screen painted afresh from the program's own picture.

A seeded random walk through every screen (lists that scroll, pick lists,
the number editor) is interrupted now and then by a resize away and back,
which makes the program clear the terminal and paint everything again.  Any
cell the incremental painting got wrong shows up as a difference.

Usage: paint_test.py path/to/dvedit
"""

import os
import random
import shutil
import sys
import tempfile
import unittest

# Keep the source tree clean of __pycache__ when CTest runs this.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tmuxterm as tt  # noqa: E402
from dvscreens import PROJECT_TEMPLATE  # noqa: E402

DVEDIT = tt.program_under_test()
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE_RULES = os.path.join(HERE, "..", "..", "example", "rules.ini")

# Mostly moves, so long lists scroll both ways; Enter opens lists and
# fields; digits and Backspace type; Escape backs out (and, at the main
# menu, ends the program, which starts a new one).  With the bytes each key
# sends, in either cursor key mode.
KEYS = (["Down"] * 12 + ["Up"] * 8 + ["Enter"] * 4 + ["Escape"] * 2
        + ["1", "7", "BSpace", "PageDown", "Left"])
KEY_BYTES = {"Down": 3, "Up": 3, "Left": 3, "PageDown": 4}


def picture(s):
    """The cursor aside, what a person sees: text and colours as seen."""
    return s.dump()


class IncrementalPaintMatchesFullRepaint(unittest.TestCase):
    def setUp(self):
        self.path = tempfile.mkdtemp(prefix="dvpaint.")
        shutil.copy(PROJECT_TEMPLATE, os.path.join(self.path, "def.ini"))
        shutil.copy(EXAMPLE_RULES, os.path.join(self.path, "rules.ini"))
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        shutil.rmtree(self.path, ignore_errors=True)

    def start(self):
        if self.session:
            self.session.close()
        self.session = tt.Session([DVEDIT], cwd=self.path).start()
        self.session.wait_for("Dravenhol Editor")
        self.pid = self.session.program_pid()
        self.assertTrue(self.session.wait_idle(self.pid), "ended at start-up")

    def press(self, key):
        """One key, and then the program done with it: True, or False when
        it ended.  So every walk goes the same way, however busy the
        machine."""
        s = self.session
        read = s.input_read(self.pid) + KEY_BYTES.get(key, 1)
        s.send(key)
        return s.wait_idle(self.pid, read)

    def shown(self):
        """The screen once the program has painted all it has to."""
        self.assertTrue(self.session.wait_idle(self.pid), "ended without a key")
        return self.session.wait_output_shown()

    def repainted(self):
        """Resized away and back, which makes the program clear the terminal
        and paint everything again: the screen after that."""
        s = self.session
        for width, height in ((81, 26), (80, 25)):
            s.resize(width, height)
            s.wait_terminal_size(width, height)
            self.assertTrue(s.wait_idle(self.pid), "ended on a resize")
        return s.wait_output_shown()

    def test_random_walks(self):
        for seed in (1, 2, 3):
            rnd = random.Random(seed)
            self.start()
            for step in range(120):
                if not self.press(rnd.choice(KEYS)):
                    self.start()
                elif step % 10 == 9:
                    before = picture(self.shown())
                    after = picture(self.repainted())
                    self.assertEqual(before, after,
                                     "seed %d, step %d: painted by changes:\n%s\n\n"
                                     "painted afresh:\n%s" % (seed, step, before, after))


if __name__ == "__main__":
    unittest.main()
