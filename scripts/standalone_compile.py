#!/usr/bin/env python3
"""Checks that every repository source of a compile database compiles on its own.

The CI trees are unity builds over precompiled headers: a file that uses a
declaration without including its header still compiles there, because another
file of its batch or the precompiled header brings the header in. The plain
build compiles file by file and stops at such a file, and clangd and
clang-tidy read the plain tree's database. This parses each entry of that
database as the plain build compiles it, with -fsyntax-only (no code, no
object), and lists every file that does not compile.

A parse of every file costs about 1,700 CPU-seconds, as much again as the rest
of CI. So a file is parsed again only when what its parse reads has changed:
its fingerprint is the SHA-256 of the compiler's version, the command (with
the checkout's and the tree's own paths left out) and the name and content of
every file the preprocessor reads for it (its own text, the repository's
headers, the generated ones, the system's), as the compiler lists them now
(-M, a fraction of the parse). The record (scripts/standalone-compiled.txt)
keeps the fingerprint of each file that compiled on its own; a file whose
fingerprint is in it would parse exactly as it did then. A new or changed file
or header, a new flag or another compiler or system header is parsed again.
--write-record parses what is not recorded and writes the record anew: run it
before a commit (scripts/check-standalone.sh --write-record), or CI parses the
changed files itself, which is slower but just as strict.

Usage: standalone_compile.py --database F --root DIR --build DIR
                             [--record F [--write-record]] [--jobs N]
Exit 0 when every file compiles, 1 when one does not, 2 on bad input.
"""
import argparse
import concurrent.futures
import hashlib
import json
import os
import shlex
import subprocess
import sys


def base_arguments(entry):
    """The entry's compiler command without its object and dependency outputs."""
    if "arguments" in entry:
        args = list(entry["arguments"])
    else:
        args = shlex.split(entry["command"])
    out = []
    skip = False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or (a.startswith("-o") and len(a) > 2):
            continue
        out.append(a)
    return out


def make_rule_files(text):
    """The prerequisites of the one rule that -M prints."""
    _, _, rest = text.partition(":")
    words = rest.replace("\\\n", " ").split()
    return [w for w in words if w != "\\"]


class Fingerprints:
    def __init__(self, root, build, compiler_version):
        self.root = root
        self.build = build
        self.compiler_version = compiler_version
        self.contents = {}

    def normal(self, text):
        # The tree before the checkout: it lies inside it (build/...).
        return text.replace(self.build, "@BUILD@").replace(self.root, "@ROOT@")

    def content_hash(self, path):
        digest = self.contents.get(path)
        if digest is None:
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            self.contents[path] = digest
        return digest

    def of(self, args, directory):
        r = subprocess.run(args + ["-M"], cwd=directory, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            # A file that cannot even be preprocessed is parsed (and fails).
            return None
        h = hashlib.sha256()
        h.update(self.compiler_version.encode())
        h.update(b"\0")
        h.update(self.normal(" ".join(args)).encode())
        for name in make_rule_files(r.stdout):
            path = os.path.realpath(os.path.join(directory, name))
            h.update(b"\0")
            h.update(self.normal(path).encode())
            h.update(b"\0")
            h.update(self.content_hash(path).encode())
        return h.hexdigest()


def read_record(path):
    record = {}
    if not path or not os.path.exists(path):
        return record
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            digest, _, name = line.partition(" ")
            record.setdefault(name, set()).add(digest)
    return record


def write_record(path, entries):
    lines = sorted(f"{digest} {name}" for name, digest in entries)
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("# Fingerprints of the files that compiled on their own: "
                "scripts/standalone_compile.py\n")
        for line in lines:
            f.write(line + "\n")
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(add_help=True)
    parser.add_argument("--database", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--record")
    parser.add_argument("--write-record", action="store_true")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    opts = parser.parse_args()
    root = os.path.realpath(opts.root)
    build = os.path.realpath(opts.build)
    try:
        with open(opts.database) as f:
            entries = json.load(f)
    except (OSError, ValueError) as e:
        print(f"standalone_compile: cannot read {opts.database}: {e}", file=sys.stderr)
        return 2

    work = []
    seen = set()
    compilers = set()
    for entry in entries:
        directory = entry.get("directory", ".")
        path = os.path.realpath(os.path.join(directory, entry["file"]))
        # Sources the build generates are not the repository's to keep.
        if not path.startswith(root + os.sep) or path.startswith(build + os.sep):
            continue
        args = base_arguments(entry)
        key = (path, tuple(args))
        if key in seen:
            continue
        seen.add(key)
        compilers.add(args[0])
        work.append((os.path.relpath(path, root), directory, args))

    versions = []
    for compiler in sorted(compilers):
        r = subprocess.run([compiler, "--version"], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        versions.append(f"{compiler}: {r.stdout}")
    fingerprints = Fingerprints(root, build, "\n".join(versions))
    record = read_record(opts.record)

    def check(item):
        name, directory, args = item
        digest = fingerprints.of(args, directory)
        if digest is not None and digest in record.get(name, ()):
            return name, digest, "recorded", ""
        r = subprocess.run(args + ["-fsyntax-only"], cwd=directory,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return name, digest, "compiled" if r.returncode == 0 else "failed", r.stdout

    results = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        for result in pool.map(check, work):
            results.append(result)
            if result[2] == "failed":
                sys.stdout.write(result[3])

    failed = sorted({name for name, _, state, _ in results if state == "failed"})
    parsed = sum(1 for r in results if r[2] != "recorded")
    for name in failed:
        print(f"does not compile on its own: {name}")
    print(f"standalone compile: {len(results) - len(failed)} of {len(results)} "
          f"entries compile on their own ({parsed} parsed now, "
          f"{len(results) - parsed} unchanged since they were recorded)")
    if opts.write_record and opts.record:
        keep = {(name, digest) for name, digest, state, _ in results
                if state != "failed" and digest is not None}
        write_record(opts.record, keep)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
