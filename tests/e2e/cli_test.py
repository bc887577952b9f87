"""End-to-end: dvedit's command line, run without a terminal.

Usage: cli_test.py path/to/dvedit
"""

import errno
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
SOURCE = os.path.join(HERE, "..", "..")


def run(args, term="dumb", prepare=None):
    """Runs dvedit with no terminal anywhere: stdin from /dev/null, stdout
    and stderr to pipes, in an empty directory (so a run that wrongly starts
    the editor finds no files either).  `prepare(d)`, if given, makes what
    the run needs in that directory first; what it leaves there is listed
    with everything else."""
    env = dict(os.environ)
    if term is None:
        env.pop("TERM", None)
    else:
        env["TERM"] = term
    with tempfile.TemporaryDirectory(prefix="dvcli.") as d:
        if prepare is not None:
            prepare(d)
        r = subprocess.run([DVEDIT] + args, cwd=d, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        left = sorted(os.path.relpath(os.path.join(top, n), d)
                      for top, dirs, files in os.walk(d) for n in dirs + files)
    return r, left


class CommandLine(unittest.TestCase):
    def test_help_and_version_need_no_terminal(self):
        for args, must_contain in ((["--help"], b"--version"), (["-h"], b"--version"),
                                   (["--version"], b"dvedit")):
            for term in ("dumb", None, "xterm-256color"):
                with self.subTest(args=args, TERM=term):
                    r, left = run(args, term)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(r.stderr, b"")
                    self.assertIn(must_contain, r.stdout)
                    self.assertTrue(r.stdout.endswith(b"\n"))
                    # Plain text: no escape sequence of a terminal set-up.
                    self.assertNotIn(b"\x1b", r.stdout)
                    self.assertEqual(left, [], "files made: %s" % left)

    def test_help_names_the_keys_and_files(self):
        r, _ = run(["--help"])
        for word in (b"-h, --help", b"rules.ini", b"def.ini", b"Enter", b"DIR"):
            self.assertIn(word, r.stdout)

    def test_version_is_one_line(self):
        r, _ = run(["--version"])
        self.assertEqual(r.stdout.count(b"\n"), 1, r.stdout)

    def test_other_arguments_are_refused(self):
        cases = [["-H"], ["--hel"], ["-h", "game"], ["--help", "extra"], ["--version", "--help"], ["rules.ini"],
                 [""], ["-"], ["--HELP"], ["a", "b"]]
        for args in cases:
            with self.subTest(args=args):
                r, left = run(args)
                self.assertEqual(r.returncode, 2, r)
                self.assertEqual(r.stdout, b"", "nothing on stdout")
                # One line of error, naming the program.
                self.assertEqual(r.stderr.count(b"\n"), 1, r.stderr)
                self.assertTrue(r.stderr.endswith(b"\n"))
                self.assertIn(b"dvedit", r.stderr)
                self.assertNotIn(b"\x1b", r.stderr)
                self.assertEqual(left, [])

    def test_an_empty_folder_name_is_refused_as_such(self):
        r, left = run([""])
        self.assertEqual(r.returncode, 2, r)
        self.assertEqual(r.stderr, b"dvedit: the folder name is empty\n")
        self.assertEqual(left, [])

    def test_each_refusal_says_what_is_wrong(self):
        too_many = (b"dvedit: too many arguments: give one option or one folder"
                    b" (try 'dvedit --help')\n")
        cases = [
            (["-H"], b"dvedit: unknown argument '-H' (try 'dvedit --help')\n"),
            # "/?" is the help only on Windows: here it is a folder.
            (["/?"], b"dvedit: /?: No such file or directory\n"),
            (["--HELP"], b"dvedit: unknown argument '--HELP' (try 'dvedit --help')\n"),
            (["-"], b"dvedit: unknown argument '-' (try 'dvedit --help')\n"),
            (["--help", "--version"], too_many),
            (["--version", "--help"], too_many),
            (["game", "--help"], too_many),
            (["game", "other"], too_many),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r, _ = run(args, prepare=lambda d: os.mkdir(os.path.join(d, "game")))
                self.assertEqual(r.returncode, 2, r)
                self.assertEqual(r.stderr, message)

    def test_a_folder_that_cannot_be_entered_is_named_with_the_reason(self):
        def prepare(d):
            with open(os.path.join(d, "rules.ini"), "w") as f:
                f.write("[TSLA]\nCost=1\n")
            os.symlink("loop", os.path.join(d, "loop"))
            os.mkdir(os.path.join(d, "locked"), 0)
        cases = [("missing", errno.ENOENT), ("rules.ini/sub", errno.ENOTDIR), ("loop", errno.ELOOP)]
        if os.geteuid() != 0:  # root enters any folder
            cases.append(("locked", errno.EACCES))
        for name, err in cases:
            with self.subTest(folder=name):
                r, left = run([name], prepare=prepare)
                self.assertEqual(r.returncode, 2, r)
                self.assertEqual(r.stdout, b"")
                self.assertEqual(r.stderr, ("dvedit: %s: %s\n" % (name, os.strerror(err))).encode())
                self.assertEqual(left, ["locked", "loop", "rules.ini"], "files made: %s" % left)


    def test_a_file_other_than_rules_ini_is_refused_with_what_to_give(self):
        # rules.ini itself opens its folder (the end-to-end editor tests);
        # any other file, even one of the game's, is named.
        def prepare(d):
            for name in ("rules.ini", "RULES.INI", "def.ini"):
                with open(os.path.join(d, name), "w") as f:
                    f.write("[TSLA]\nCost=1\n")
        for name in ("def.ini", "RULES.INI", "./def.ini"):
            with self.subTest(file=name):
                r, left = run([name], prepare=prepare)
                self.assertEqual(r.returncode, 2, r)
                self.assertEqual(r.stderr, ("dvedit: %s is a file: give the game folder, the one that holds"
                                            " rules.ini\n" % name).encode())
                self.assertEqual(left, ["RULES.INI", "def.ini", "rules.ini"])


def write_stub(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


class RunScript(unittest.TestCase):
    """scripts/run, in a copy of the project whose build steps are stubs and
    whose build/dvedit is the program under test."""

    def project(self):
        root = tempfile.mkdtemp(prefix="dvrun.")
        self.addCleanup(shutil.rmtree, root, True)
        for d in ("scripts", "example", "build", "stubs", "tmp"):
            os.mkdir(os.path.join(root, d))
        shutil.copy(os.path.join(SOURCE, "scripts", "run"), os.path.join(root, "scripts"))
        shutil.copy(os.path.join(HERE, "fixtures", "rules.ini"), os.path.join(root, "example"))
        shutil.copy(os.path.join(HERE, "fixtures", "template.ini"), os.path.join(root, "def.ini"))
        os.symlink(DVEDIT, os.path.join(root, "build", "dvedit"))
        # Each stub notes how it was called, one line a call.
        for stub in (os.path.join(root, "scripts", "install-deps"),
                     os.path.join(root, "stubs", "cmake")):
            write_stub(stub, 'echo "$(basename "$0") $*" >> "%s"\nexit 0\n' % os.path.join(root, "calls"))
        return root

    def test_the_scratch_folder_is_named_however_the_editor_ends(self):
        for how in ("Escape", "C-c"):
            with self.subTest(end=how):
                root = self.project()
                env = dict(os.environ, TMPDIR=os.path.join(root, "tmp"),
                           PATH=os.path.join(root, "stubs") + os.pathsep + os.environ["PATH"])
                t = tt.Session(["bash", "scripts/run"], cwd=root, env=env)
                self.addCleanup(t.close)
                t.start()
                t.wait_stable(lambda s: s.find("Structures") is not None, what="the editor")
                t.send(how)
                t.wait_exit()
                scratch = os.listdir(os.path.join(root, "tmp"))
                self.assertEqual(len(scratch), 1, scratch)
                path = os.path.join(root, "tmp", scratch[0])
                self.assertEqual(sorted(os.listdir(path)), ["def.ini", "rules.ini"])
                s = t.wait_for("dvedit worked in", what="the scratch folder named")
                self.assertEqual(s.text().count("dvedit worked in " + path), 1, s.dump())
                t.close()
                # Only what running needs, and the editor alone, built for use.
                with open(os.path.join(root, "calls")) as f:
                    calls = f.read().splitlines()
                self.assertEqual(calls[0], "install-deps run", calls)
                self.assertIn("-DCMAKE_BUILD_TYPE=Release", calls[1])
                self.assertIn("-DBUILD_TESTING=OFF", calls[1])
                self.assertIn("--target dvedit", calls[2])


class InstallDeps(unittest.TestCase):
    """scripts/install-deps on a machine with none of the packages, or all
    of them: dpkg-query, apt-get, sudo and id are stubs on PATH that note
    what they are asked."""

    RUN_SET = {"g++", "cmake", "make", "libncurses-dev"}

    def install(self, which, installed, uid):
        root = tempfile.mkdtemp(prefix="dvdeps.")
        self.addCleanup(shutil.rmtree, root, True)
        stubs = os.path.join(root, "stubs")
        os.mkdir(stubs)
        log = os.path.join(root, "calls")
        note = 'echo "$(basename "$0") $*" >> "%s"\n' % log
        # dpkg-query -W -f=... NAME: the status line of an installed package,
        # or nothing found.
        write_stub(os.path.join(stubs, "dpkg-query"),
                   note + ('printf "install ok installed"\n' if installed
                           else 'echo "dpkg-query: no packages found" >&2; exit 1\n'))
        write_stub(os.path.join(stubs, "apt-get"), note)
        write_stub(os.path.join(stubs, "sudo"), note + 'exec "$@"\n')
        write_stub(os.path.join(stubs, "id"), 'echo %d\n' % uid)
        env = dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"])
        r = subprocess.run(["bash", os.path.join(SOURCE, "scripts", "install-deps")] + which, env=env,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        calls = []
        if os.path.exists(log):
            with open(log) as f:
                calls = [line.split() for line in f.read().splitlines()]
        return r, calls

    def asked(self, calls, program):
        """The packages of the `program install` calls."""
        out = set()
        for c in calls:
            if c[0] == program and "install" in c:
                out |= {a for a in c[c.index("install") + 1:] if not a.startswith("-")}
        return out

    def test_run_asks_for_the_build_packages_only(self):
        for uid in (0, 1000):
            with self.subTest(uid=uid):
                r, calls = self.install(["run"], installed=False, uid=uid)
                self.assertEqual(r.returncode, 0, r)
                self.assertEqual(self.asked(calls, "apt-get"), self.RUN_SET, calls)
                # Nothing else is even looked up.
                self.assertEqual({c[-1] for c in calls if c[0] == "dpkg-query"}, self.RUN_SET, calls)
                # Through sudo only when not root.
                self.assertEqual(self.asked(calls, "sudo") == self.RUN_SET, uid != 0, calls)

    def test_test_asks_for_the_rest_too(self):
        r, calls = self.install(["test"], installed=False, uid=0)
        self.assertEqual(r.returncode, 0, r)
        asked = self.asked(calls, "apt-get")
        self.assertTrue(self.RUN_SET < asked, asked)
        for p in ("wine64", "g++-mingw-w64-x86-64", "libgtest-dev", "tmux", "lintian"):
            self.assertIn(p, asked)

    def test_nothing_is_installed_when_all_is_there(self):
        for which in ("run", "test"):
            with self.subTest(which=which):
                r, calls = self.install([which], installed=True, uid=1000)
                self.assertEqual(r.returncode, 0, r)
                self.assertEqual([c for c in calls if c[0] != "dpkg-query"], [])

    def test_without_a_set_it_says_how_to_call_it(self):
        for which in ([], ["all"]):
            with self.subTest(args=which):
                r, calls = self.install(which, installed=False, uid=0)
                self.assertEqual(r.returncode, 2)
                self.assertIn(b"run|test", r.stderr)
                self.assertEqual(calls, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
