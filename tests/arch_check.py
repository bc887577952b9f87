#!/usr/bin/env python3
"""Holds docs/architecture.md against the build and the code.

    arch_check.py LINK_GRAPH ARCHITECTURE_MD SRC_DIR

LINK_GRAPH is what tests/link_graph.cmake wrote at configure time.  The
note's module diagram must name exactly the module links CMake makes, each
pointing down the diagram; its table of libraries must name exactly
CMake's library links, PUBLIC and PRIVATE as CMake has them; every
#include "..." in src/ must name a header its file's library may see: its
own, or one of a library it links (a header: one its library links
PUBLIC, since its users see it too); and a PUBLIC link must be one that a
header of the library needs.  Each difference is one line of
output; the status is 1 when there is any.
"""
import os
import re
import sys

PLATFORMS = ("POSIX", "Windows")
# A module is a folder under src/ ("menu/") or the program, src/'s own files.
MODULE = r"[a-z]+/|dvedit"
NAME = r"\w+"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def module_of(folder):
    return "dvedit" if folder == "." else folder + "/"


class Graph:
    """The link graph CMake holds for this build's platform."""

    def __init__(self, path):
        self.platform, self.folder, self.sources, self.links = None, {}, {}, {}
        for line in open(path, encoding="utf-8"):
            kind, *rest = line.split()
            if kind == "platform":
                self.platform = rest[0]
            elif kind == "target":
                self.folder[rest[0]] = rest[1]
                self.sources[rest[0]] = []
                self.links[rest[0]] = {}
            elif kind == "source":
                self.sources[rest[0]].append(rest[1])
            elif kind == "link":
                self.links[rest[0]][rest[1]] = rest[2]

    def module(self, target):
        return module_of(self.folder[target])

    def interface(self, target):
        """The target and all its users see through it."""
        seen = {target}
        for to, how in self.links[target].items():
            if how != "PRIVATE":
                seen |= self.interface(to)
        return seen

    def visible(self, target):
        """The targets whose headers the target's own sources may include."""
        seen = self.interface(target)
        for to in self.links[target]:
            seen |= self.interface(to)
        return seen


def marked_items(text, where, errors, name=NAME):
    """`a`, `b` (POSIX), ... as (name, platform or None); a bad item is an error."""
    items = []
    marked = re.compile(rf"^`?({name})`?(?: \((POSIX|Windows)\))?$")
    for item in filter(None, (i.strip() for i in text.split(","))):
        m = marked.match(item)
        if not m:
            errors.append(f"{where}: cannot read {item!r}")
        else:
            items.append((m.group(1), m.group(2)))
    return items


def read_diagram(text, path, errors):
    """The diagram's modules, top down, and its edges."""
    diagram = re.search(r"```\n(.*?)```", text, re.S)
    modules, edges, current = [], set(), None
    for n, line in enumerate(diagram.group(1).splitlines() if diagram else []):
        where = f"{path}: the diagram's line {n + 1}"
        arrow = re.match(r"^\s+-> (.*?)(?:  |$)", line)
        if line and not line[0].isspace():
            found = marked_items(re.split(r"  |, ", line)[0], where, errors, MODULE)
            current = found[0] if found else None
            if current:
                modules.append(current)
        elif arrow and current:
            for to, platform in marked_items(arrow.group(1), where, errors, MODULE):
                edges.add((current[0], to, platform or current[1]))
    return modules, edges


def read_table(text, path, errors):
    """The table's rows: library -> its platform, module and links."""
    rows = {}
    for row in re.findall(r"^\| `(.*)\|\s*$", text, re.M):
        cells = [c.strip() for c in ("`" + row).split("|")]
        if len(cells) != 4:
            errors.append(f"{path}: a table row needs 4 cells: {row}")
            continue
        where = f"{path}: the table's row {cells[0]}"
        library = marked_items(cells[0], where, errors)
        module = marked_items(cells[1], where, errors, MODULE)
        if len(library) != 1 or len(module) != 1:
            errors.append(f"{where}: one library and one module, please")
            continue
        name, platform = library[0]
        links = {}
        for how, cell in (("PUBLIC", cells[2]), ("PRIVATE", cells[3])):
            for to, p in marked_items(cell, where, errors):
                links[to] = (how, p or platform)
        rows[name] = {"platform": platform, "module": module[0][0], "links": links}
    return rows


def read_note(path, errors):
    """From the section "Who calls whom" (the note has other tables): the
    diagram's modules and edges, the table's rows, the headers for their
    own folder alone."""
    text = open(path, encoding="utf-8").read()
    section = re.search(r"^## Who calls whom\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    text = section.group(1) if section else ""
    modules, edges = read_diagram(text, path, errors)
    own = re.search(r"^Headers for their own folder alone: (.*)$", text, re.M)
    alone = set(re.findall(r"`([^`]+)`", own.group(1))) if own else set()
    return modules, edges, read_table(text, path, errors), alone


def here(platform, this):
    return platform is None or platform == this


def check_diagram(graph, modules, edges, errors):
    this = graph.platform
    order = [m for m, p in modules if here(p, this)]
    wanted = {(a, b) for a, b, p in edges if here(p, this)}
    made = {}
    for t, links in graph.links.items():
        for to in links:
            a, b = graph.module(t), graph.module(to)
            if a != b:
                made.setdefault((a, b), f"{t} -> {to}")
    for m in sorted({graph.module(t) for t in graph.folder} - set(order)):
        errors.append(f"the diagram has no module {m}, which CMake builds")
    for a, b in sorted(made.keys() - wanted):
        errors.append(f"CMake links {a} -> {b} ({made[a, b]}), which the diagram lacks")
    for a, b in sorted(wanted - made.keys()):
        errors.append(f"the diagram has {a} -> {b}, which CMake does not link")
    for a, b in sorted(wanted):
        if a in order and b in order and order.index(b) <= order.index(a):
            errors.append(f"the diagram's {a} -> {b} points up: list {b} below {a}")
    return order


def check_table(graph, table, errors):
    this = graph.platform
    rows = {lib: row for lib, row in table.items() if here(row["platform"], this)}
    for t in sorted(graph.folder.keys() - rows.keys()):
        errors.append(f"the table has no row for {t}, which CMake builds")
    for t in sorted(rows.keys() - graph.folder.keys()):
        errors.append(f"the table has a row for {t}, which CMake does not build here")
    for t in sorted(rows.keys() & graph.folder.keys()):
        if rows[t]["module"] != graph.module(t):
            errors.append(f"the table puts {t} in {rows[t]['module']}; its sources are in {graph.module(t)}")
        said = {to: how for to, (how, p) in rows[t]["links"].items() if here(p, this)}
        made = graph.links[t]
        for to in sorted(made.keys() | said.keys()):
            if made.get(to) != said.get(to):
                cmake = f"links it {made[to]}" if to in made else "does not link it"
                note = f"says {said[to]}" if to in said else "lacks it"
                errors.append(f"{t} -> {to}: CMake {cmake}, the table {note}")


class Includes:
    """Every quoted #include in src/, and which libraries own each header."""

    def __init__(self, src):
        self.src, self.of, self.header = src, {}, {}
        for root, _, files in os.walk(src):
            for name in files:
                path = os.path.relpath(os.path.join(root, name), src)
                if name.endswith((".h", ".cpp")):
                    text = open(os.path.join(src, path), encoding="utf-8").read()
                    self.of[path] = INCLUDE.findall(text)
                if name.endswith(".h"):
                    self.header[name] = path

    def resolve(self, name):
        """The header under src/ that `name` is, or None (the system's)."""
        return name if name in self.of else self.header.get(name)

    def owners(self, graph, header):
        """A header is its same-named source's library's (none when that
        source is another platform's); else that of the sources beside it
        that include it; else its folder's library's."""
        folder, name = os.path.dirname(header) or ".", os.path.basename(header)
        source = os.path.splitext(header)[0] + ".cpp"
        if source in self.of:
            return {t for t, srcs in graph.sources.items() if source in srcs}
        includers = {t for t, srcs in graph.sources.items() for s in srcs
                     if (os.path.dirname(s) or ".") == folder
                     and name in map(os.path.basename, self.of.get(s, []))}
        return includers or {t for t, f in graph.folder.items() if f == folder}


def check_includes(graph, order, alone, inc, errors):
    built = {s: t for t, srcs in graph.sources.items() for s in srcs}
    for path in sorted(inc.of):
        folder = os.path.dirname(path) or "."
        if path.endswith(".cpp"):
            # A source of another platform's build is checked in that build.
            users = {built[path]: graph.visible(built[path])} if path in built else {}
        else:
            users = {t: graph.interface(t) for t in inc.owners(graph, path)}
        for name in inc.of[path]:
            header = inc.resolve(name)
            if header is None or not users:
                continue
            mine, theirs = module_of(folder), module_of(os.path.dirname(header) or ".")
            if mine in order and theirs in order and order.index(theirs) < order.index(mine):
                errors.append(f"src/{path} includes {name} of {theirs}, a module above {mine}")
            if os.path.basename(header) in alone and os.path.dirname(header) != os.path.dirname(path):
                errors.append(f"src/{path} includes {name}, which is for {theirs} alone")
            owners = inc.owners(graph, header)
            for t, seen in users.items():
                if owners and not owners & seen:
                    how = "links PUBLIC" if path.endswith(".h") else "links"
                    errors.append(f"src/{path} includes {name} of {', '.join(sorted(owners))},"
                                  f" which {t} neither is nor {how}")


def check_public(graph, inc, errors):
    """A link is PUBLIC for a header of the library that includes a header
    of the one linked; any other is for the library's sources alone."""
    for t, links in sorted(graph.links.items()):
        headers = [h for h in inc.of if h.endswith(".h") and t in inc.owners(graph, h)]
        shown = {u for h in headers for name in inc.of[h] if inc.resolve(name)
                 for u in inc.owners(graph, inc.resolve(name))}
        for to, how in sorted(links.items()):
            if how != "PRIVATE" and to not in shown:
                errors.append(f"{t} links {to} {how}, though no header of {t} includes one of {to}:"
                              " link it PRIVATE")


def main(argv):
    graph_path, note_path, src = argv[1:4]
    errors = []
    graph = Graph(graph_path)
    modules, edges, table, alone = read_note(note_path, errors)
    if not modules or not table:
        errors.append(f"{note_path}: no module diagram or no table of libraries found")
    order = check_diagram(graph, modules, edges, errors)
    check_table(graph, table, errors)
    inc = Includes(src)
    check_includes(graph, order, alone, inc, errors)
    check_public(graph, inc, errors)
    for e in errors:
        print(e)
    if errors:
        print(f"{len(errors)} difference(s) between {note_path}, CMake's link graph ({graph.platform}) and src/")
        return 1
    print(f"{note_path} holds for the {graph.platform} build: {len(graph.folder)} libraries")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
