"""Benchmark: time from starting dvedit.exe under Wine in an 80x25 tmux pane
to its main screen being shown, from Escape at the main menu to the end of
the program, and the size of the executable.  Prints the figures; asserts
nothing about them.

The first run may include starting the prefix's wineserver; the rest find it
running (it stays a few seconds after the last program ends), as a user
starting the editor twice would.

Usage: WINEPREFIX=build-win/wineprefix startup_bench.py path/to/dvedit.exe [runs]
"""

import os
import shutil
import statistics
import sys
import tempfile
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import tmuxterm as tt  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, "..", "..", "def.ini")
RULES = os.path.join(HERE, "..", "e2e", "fixtures", "rules.ini")
TITLE = "Dravenhol Editor by Meldo Kastu     V.1b"


def one_run(exe, work):
    t = tt.Session([exe], cwd=work)
    try:
        start = time.monotonic()
        t.start()
        t.wait_for(lambda s: s.line(1)[9:9 + len(TITLE)] == TITLE and s.find("Exit"),
                   timeout=60)
        shown = time.monotonic() - start
        start = time.monotonic()
        t.send("Escape")
        t.wait_exit(timeout=10)
        return shown, time.monotonic() - start
    finally:
        t.close()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    exe = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
    work = tempfile.mkdtemp(prefix="dvbench.")
    try:
        shutil.copy(TEMPLATE, os.path.join(work, "def.ini"))
        shutil.copy(RULES, os.path.join(work, "rules.ini"))
        results = [one_run(exe, work) for _ in range(runs)]
    finally:
        shutil.rmtree(work, ignore_errors=True)
    times = [r[0] for r in results]
    warm = times[1:] or times
    ends = [r[1] for r in results]
    print("dvedit.exe: %d bytes" % os.path.getsize(exe))
    print("start-up to first screen under Wine (tmux polling included):")
    print("  first run %.3f s; next %d runs: median %.3f s, min %.3f s, max %.3f s"
          % (times[0], len(warm), statistics.median(warm), min(warm), max(warm)))
    print("Escape to the program's end: median %.3f s, max %.3f s"
          % (statistics.median(ends), max(ends)))


if __name__ == "__main__":
    main()
