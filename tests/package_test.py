#!/usr/bin/env python3
"""The Debian package made by cpack: its name, what it installs, what it
depends on, that lintian finds no error in it, that its man page renders
without stray blanks, troff warnings or lines over 80 columns, that its
documentation is the user's, and that the program inside it runs.

Usage: package_test.py BUILD_DIR  (a build of the program, configured)
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile


def run(*args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw).stdout


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    version = re.search(r'CPACK_PACKAGE_VERSION "([^"]+)"',
                        (build / "CPackConfig.cmake").read_text()).group(1)
    arch = run("dpkg", "--print-architecture").strip()
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        run("cpack", "-G", "DEB", "--config", str(build / "CPackConfig.cmake"), "-B", tmp)
        deb = pathlib.Path(tmp) / f"dvedit_{version}_{arch}.deb"
        check(deb.is_file(), f"{deb.name} made (found: {sorted(os.listdir(tmp))})")
        if not deb.is_file():
            return report(failures)

        files = {line.split()[-1].lstrip(".") for line in run("dpkg-deb", "-c", str(deb)).splitlines()}
        for path in ("/usr/bin/dvedit", "/usr/share/man/man1/dvedit.1.gz",
                     "/usr/share/doc/dvedit/LICENSE", "/usr/share/doc/dvedit/copyright",
                     "/usr/share/doc/dvedit/changelog.gz"):
            check(path in files, f"the package installs {path}")

        depends = run("dpkg-deb", "-f", str(deb), "Depends")
        check(re.search(r"ncurses-base \(>= [0-9.]+\)", depends), f"depends on the terminfo database: {depends!r}")
        check(re.search(r"libc6 \(>= [0-9.]+\)", depends), f"depends on the C library: {depends!r}")
        check(re.search(r"libtinfo6 \(>= [0-9.]+\)", depends), f"depends on the system's ncurses: {depends!r}")

        # Debian's own check of a package: warnings may stay, no error.
        lint = subprocess.run(["lintian", "--no-tag-display-limit", str(deb)], capture_output=True, text=True)
        errors = [line for line in lint.stdout.splitlines() if line.startswith("E:")]
        check(lint.returncode in (0, 1) and not errors and "E:" not in lint.stderr,
              f"lintian finds no error: {errors or lint.stderr.strip()}")
        description = run("dpkg-deb", "-f", str(deb), "Description")
        check("rules.ini" in description and len(description.splitlines()) > 1,
              f"a synopsis and a description: {description!r}")

        root = pathlib.Path(tmp) / "root"
        run("dpkg-deb", "-x", str(deb), str(root))
        program = root / "usr/bin/dvedit"
        check(os.access(program, os.X_OK), "the program is executable")
        out = run(str(program), "--version")
        check(out == f"dvedit {version}\n", f"the extracted program runs: {out!r}")
        # The C library and the system's ncurses, nothing else: the C++
        # runtime is linked in.
        needed = run("readelf", "-d", str(program))
        libs = re.findall(r"Shared library: \[([^\]]+)\]", needed)
        check(set(libs) <= {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2", "libncursesw.so.6", "libncurses.so.6",
                            "libtinfo.so.6"} and "libtinfo.so.6" in libs, f"the C library and ncurses are linked: {libs}")
        check(run("file", "-L", str(program)).find("not stripped") < 0, "the program is stripped")
        # The man page as man shows it: a quoted message keeps single blanks
        # between its words, however the line is filled.
        page = subprocess.run(["man", "-l", str(root / "usr/share/man/man1/dvedit.1.gz")], capture_output=True,
                              text=True, env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="", LANG="C.UTF-8"))
        text = re.sub(r"\s*\n\s*", " ", page.stdout)
        check(page.returncode == 0 and "rules.ini not found in DIR: Save will create it" in text,
              f"the man page renders: {page.stderr.strip()!r}")
        # troff's warnings ("cannot adjust line", "can't break line") mean a
        # line it could not fill; at 80 columns no line runs past them.
        check(page.stderr == "", f"man -l writes no warning: {page.stderr.strip()!r}")
        wide = [line for line in page.stdout.splitlines() if len(line) > 80]
        check(not wide, f"no line of the man page over 80 columns at MANWIDTH=80: {wide}")
        stray = [q for q in re.findall(r"\u201c([^\u201d]*)\u201d", text) if "  " in q]
        check(not stray, f"no stray blanks in the man page's quoted texts: {stray}")
        check((root / "usr/share/doc/dvedit/LICENSE").read_text().startswith("MIT License"),
              "the licence text is the MIT licence")
        # What a user reads: the licence, the copyright file and the
        # changelog; the developers' README (its build steps) is no user's.
        docs = sorted(os.listdir(root / "usr/share/doc/dvedit"))
        check(docs == ["LICENSE", "changelog.gz", "copyright"], f"the doc folder holds the user's files only: {docs}")
    return report(failures)


def report(failures):
    for f in failures:
        print("FAILED:", f)
    print("package test:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
