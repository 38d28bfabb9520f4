#!/usr/bin/env python3
"""Checks every #include "..." of the source tree against the layer table.

    check_layers.py <source root> <layer table>

Prints one line per violation (the file and line, the include and the rule it
breaks) and exits with 1 when there is any, 2 when the table cannot be read.
The table's format is described at its top (cmake/layers.txt).
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
TESTBED = "testbed"


class TableError(Exception):
    pass


class Table:
    def __init__(self, path):
        self.path = path
        self.names = {}  # folder -> folders named on its line
        self.lines = {}  # folder -> line number in the table
        self.unchecked = []
        with open(path, encoding="utf-8") as f:
            for number, raw in enumerate(f, 1):
                line = raw.split("#", 1)[0].strip()
                if not line:
                    continue
                folder, sep, rest = line.partition(":")
                folder = folder.strip().strip("/")
                if not sep or not folder:
                    raise TableError(f"{path}:{number}: expected '<folder>: <folders>'")
                names = [n.strip("/") for n in rest.split()]
                if folder == "unchecked":
                    self.unchecked += names
                    continue
                if folder in self.names:
                    raise TableError(f"{path}:{number}: {folder} is listed twice")
                self.names[folder] = names
                self.lines[folder] = number
        for folder, names in self.names.items():
            for name in names:
                if name not in self.names:
                    raise TableError(
                        f"{path}:{self.lines[folder]}: {folder} names {name}, which has no line")
        self.allowed = {folder: self._closure(folder) for folder in self.names}

    def _closure(self, folder):
        seen = {folder}
        todo = list(self.names[folder])
        while todo:
            name = todo.pop()
            if name not in seen:
                seen.add(name)
                todo += self.names[name]
        return seen

    def folder_of(self, relpath):
        """The longest listed folder holding relpath, or None."""
        parts = relpath.split("/")
        for n in range(len(parts) - 1, 0, -1):
            candidate = "/".join(parts[:n])
            if candidate in self.names:
                return candidate
        return None

    def is_unchecked(self, relpath):
        return any(relpath == u or relpath.startswith(u + "/") for u in self.unchecked)

    def rule(self, folder, allowed, kind=""):
        may = ", ".join(sorted(allowed))
        return f"{folder}{kind} may include only {may} ({self.path}:{self.lines[folder]})"


def is_test_code(relpath):
    return "tests" in relpath.split("/")[:-1]


def is_tool_code(relpath):
    return "tools" in relpath.split("/")[:-1]


def source_files(root, table):
    for dirpath, dirnames, filenames in os.walk(root):
        rel_dir = os.path.relpath(dirpath, root).replace(os.sep, "/")
        rel_dir = "" if rel_dir == "." else rel_dir
        # Hidden folders and build trees hold no sources of the project. A
        # tree that CMake is configuring has its CMakeFiles folder (with the
        # compiler probes' sources) before its CMakeCache.txt.
        dirnames[:] = sorted(
            d for d in dirnames
            if not d.startswith(".")
            and not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt"))
            and not os.path.isdir(os.path.join(dirpath, d, "CMakeFiles"))
            and not table.is_unchecked(f"{rel_dir}/{d}".lstrip("/")))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield f"{rel_dir}/{name}".lstrip("/")


def resolve(root, relpath, include):
    """The included file relative to root, or None when it is not the project's."""
    for base in ("", os.path.dirname(relpath)):
        candidate = os.path.normpath(os.path.join(base, include)).replace(os.sep, "/")
        if not candidate.startswith("../") and os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check(root, table):
    violations = []
    for relpath in source_files(root, table):
        folder = table.folder_of(relpath)
        if folder is None:
            violations.append(f"{relpath}: its folder has no line in {table.path}")
            continue
        test_code = is_test_code(relpath)
        kind = "'s tests" if test_code else "'s tools" if is_tool_code(relpath) else ""
        allowed = set(table.allowed[folder])
        if kind:
            allowed.add(TESTBED)
        with open(os.path.join(root, relpath), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                included = resolve(root, relpath, m.group(1))
                if included is None:
                    continue
                where = f'{relpath}:{number}: includes "{m.group(1)}"'
                target = table.folder_of(included)
                if target is None:
                    violations.append(f"{where}, whose folder has no line in {table.path}")
                elif target not in allowed:
                    violations.append(f"{where} of {target}: {table.rule(folder, allowed, kind)}")
                elif is_test_code(included) and not test_code:
                    violations.append(f"{where}: only tests include test code")
    return violations


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, table_path = argv[1], argv[2]
    try:
        table = Table(table_path)
    except (OSError, TableError) as e:
        print(f"layer table: {e}", file=sys.stderr)
        return 2
    violations = check(root, table)
    for v in violations:
        print(v)
    if violations:
        print(f"{len(violations)} include(s) break the layers of {table_path}")
        return 1
    print(f"every include keeps to the layers of {table_path}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
