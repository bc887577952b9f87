#!/usr/bin/env python3
"""The Debian package made by cpack: its name, what it installs, what it
depends on, and that the program inside it runs.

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
        for path in ("/usr/bin/dvedit", "/usr/share/man/man1/dvedit.1",
                     "/usr/share/doc/dvedit/LICENSE"):
            check(path in files, f"the package installs {path}")

        depends = run("dpkg-deb", "-f", str(deb), "Depends")
        check("ncurses-base" in depends, f"depends on the terminfo database: {depends!r}")
        check("libc6" in depends, f"depends on the C library: {depends!r}")
        description = run("dpkg-deb", "-f", str(deb), "Description")
        check("rules.ini" in description and len(description.splitlines()) > 1,
              f"a synopsis and a description: {description!r}")

        root = pathlib.Path(tmp) / "root"
        run("dpkg-deb", "-x", str(deb), str(root))
        program = root / "usr/bin/dvedit"
        check(os.access(program, os.X_OK), "the program is executable")
        out = run(str(program), "--version")
        check(out == f"dvedit {version}\n", f"the extracted program runs: {out!r}")
        # The static program needs no library the C library does not bring.
        needed = run("readelf", "-d", str(program))
        libs = re.findall(r"Shared library: \[([^\]]+)\]", needed)
        check(set(libs) <= {"libc.so.6", "libm.so.6", "ld-linux-x86-64.so.2"}, f"only the C library is linked: {libs}")
        check((root / "usr/share/doc/dvedit/LICENSE").read_text().startswith("MIT License"),
              "the licence text is the MIT licence")
    return report(failures)


def report(failures):
    for f in failures:
        print("FAILED:", f)
    print("package test:", "failed" if failures else "passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
