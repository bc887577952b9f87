#!/usr/bin/env python3
"""Every message the players' README explains is one the program writes.

The messages are the unindented lines of the README's "Messages you may
see" section; <folder>, <file> and "..." stand for what the program fills in, and
the file names are filled in too.  The program's texts are the strings in
its sources' string literals, split where a format ("%s") fills
something in.  Between the placeholders and file names, a message must be
made of whole texts or parts of formats (punctuation and spaces between
them aside), taken longest first, each starting at a word: a word the
program never writes, or writes otherwise, leaves a piece that is in none
of them.

Usage: check_messages.py README SOURCE_DIR
"""
import os
import re
import sys

FILES = ("rules.ini", "def.ini", "tiniedit.tmp", "dvedit.exe")


def messages(readme):
    lines = readme.replace("\r\n", "\n").split("\n")
    start = lines.index("Messages you may see") + 2
    out = []
    for i in range(start, len(lines)):
        line = lines[i]
        if i + 1 < len(lines) and not line and not lines[i + 1]:
            break  # two blank lines end the section
        if line and not line[0].isspace():
            out.append(line)
    return out


def program_texts(src):
    """All the string literals of the program's sources in one string, each
    apart, split where a format fills something in.  (The executable is no
    place to look: the compiler builds short texts from immediates.)"""
    texts = set()
    for top, _, names in os.walk(src):
        for n in names:
            if n.endswith((".cpp", ".h")):
                with open(os.path.join(top, n), encoding="utf-8") as f:
                    code = f.read()
                # Literals side by side are one text.
                for run in re.finditer(r'(?:L?"(?:[^"\\\n]|\\.)*"\s*)+', code):
                    parts = re.findall(r'L?"((?:[^"\\\n]|\\.)*)"', run.group())
                    text = "".join(parts).replace('\\"', '"').replace("\\\\", "\\").replace("\\n", "\n")
                    texts.add(re.sub(r"%[-.*0-9]*[sd]", "\n", text))
    return "\n".join(sorted(texts)) + "\n"


def found(piece, blob, to_end):
    """Whether the piece is in the texts starting at a word and ending with
    a text or a format's part (or, at the end of a chunk, with a word)."""
    if piece not in blob:
        return False
    # A piece ends a text, a format's part, or stands before a file name
    # the text spells out itself.
    names = "|".join(re.escape(f) for f in FILES)
    end = r"(?:(?![A-Za-z0-9])|(?=%s))" % names if to_end else r"(?=\n|%s)" % names
    return re.search(r"(?<![A-Za-z0-9])" + re.escape(piece) + end, blob) is not None


def not_covered(message, blob):
    """What of the message is in none of the texts, or None."""
    chunks = re.split("(<folder>|<file>|\\.\\.\\.|%s)" % "|".join(re.escape(f) for f in FILES), message)
    for chunk in chunks[::2]:
        i = 0
        while i < len(chunk):
            if not chunk[i].isalnum():
                i += 1  # punctuation between the pieces
                continue
            j = next((j for j in range(len(chunk), i, -1)
                      if found(chunk[i:j], blob, j == len(chunk))), i)
            if j == i:
                return chunk[i:]
            i = j
    return None


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        listed = messages(f.read())
    texts = program_texts(sys.argv[2])
    bad = [(m, r) for m in listed if (r := not_covered(m, texts)) is not None]
    for m, r in bad:
        print("not the program's: %r (from %r on)" % (m, r))
    if not listed:
        print("no messages listed")
        return 1
    print("%d messages checked against the program's texts" % len(listed))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
