#!/usr/bin/env bash
# Every source, test and tool file compiles on its own, as the plain route
# (cmake -S . -B build -G Ninja && cmake --build build) compiles it: the CI
# trees are unity builds over precompiled headers, which hide a missing
# include (see scripts/standalone_compile.py).
#   scripts/check-standalone.sh                 checks; exit 1 names each file
#                                               that does not compile on its own
#   scripts/check-standalone.sh --write-record  checks, then records the
#                                               fingerprints of the files that
#                                               compiled, so that CI parses only
#                                               what changes after: run it
#                                               before a commit
# The plain tree is only configured (build/standalone), never built.
set -euo pipefail
cd "$(dirname "$0")/.."
WRITE=()
case "${1:-}" in
  "") ;;
  --write-record) WRITE=(--write-record) ;;
  *) echo "usage: $0 [--write-record]" >&2; exit 2 ;;
esac
bash scripts/deps.sh
BUILD=build/standalone
mkdir -p build
FLAGS=()
if [ ! -f "$BUILD/CMakeCache.txt" ]; then FLAGS+=(-G Ninja); fi
cmake -S . -B "$BUILD" "${FLAGS[@]}" > "$BUILD.configure.log" 2>&1 || {
  cat "$BUILD.configure.log"
  echo "check-standalone: the plain tree does not configure" >&2
  exit 1
}
python3 scripts/standalone_compile.py --database "$BUILD/compile_commands.json" \
  --root . --build "$BUILD" --record scripts/standalone-compiled.txt \
  --jobs "${ZZ_STANDALONE_JOBS:-$(nproc)}" "${WRITE[@]}"
