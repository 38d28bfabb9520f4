#!/usr/bin/env bash
# Builds the project and runs its tests.
#   scripts/test.sh          AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   scripts/test.sh --tsan   separate ThreadSanitizer build, tests labelled "threads" (no gui)
#   scripts/test.sh --release  unsanitized RelWithDebInfo build (build/release) of the gui
#                            test programs and what they run, tests labelled "gui": the
#                            build users run, whose timing the sanitizers hide
# Extra arguments after the mode go to ctest (for example: -R Logger). CTest runs
# one process per program or per test suite; with extra arguments it runs one
# per test, so that a regex picks single tests (ZZ_TEST_EACH=1, see
# cmake/ZzTargets.cmake).
# The last line counts GoogleTest tests: "<mode>: N passed, N failed, N skipped".
#   --build-only   (after the mode) builds the tree and runs nothing
#   --no-build     (after the mode) runs the tests of a tree built before
# .ci/run uses both to compile the ThreadSanitizer tree while the other tests run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

MODE=asan
case "${1:-}" in
  --tsan) MODE=tsan; shift ;;
  --release) MODE=release; shift ;;
esac
STEPS=all
case "${1:-}" in
  --build-only) STEPS=build; shift ;;
  --no-build) STEPS=test; shift ;;
esac

bash scripts/deps.sh

JOBS=$(nproc)
# Most test processes spend their time waiting on peers, servers and timers.
# In the sanitized run two per core keep the cores busy (in CI the
# ThreadSanitizer build fills the rest). The ThreadSanitizer run has the cores
# to itself and its tests wait longer: at two per core they stayed a fifth
# idle, at three per core the run takes about an eighth less time.
# ZZ_CTEST_JOBS overrides.
if [ "$MODE" = tsan ]; then
  CTEST_JOBS=${ZZ_CTEST_JOBS:-$((JOBS * 3))}
else
  CTEST_JOBS=${ZZ_CTEST_JOBS:-$((JOBS * 2))}
fi
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$ROOT/scripts/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$ROOT/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

if [ "$MODE" = tsan ]; then
  BUILD=build/tsan
  # Unoptimised like the other tree: it compiles in about 60 % of the time of
  # -O1, and the threaded tests (mostly waiting on peers) run about as fast.
  FLAGS=(-DCMAKE_BUILD_TYPE=Debug -DZZ_SANITIZE=thread -DZZ_WERROR=ON)
elif [ "$MODE" = release ]; then
  # The build type of a plain cmake build and of the demo, without sanitizers:
  # races between the installer's processes that only its speed shows. Its
  # code is theirs (-O2); the debug info is line tables only, as in the
  # sanitizer trees (function, file and line in a stack trace), which cuts the
  # time spent on debug info in every object and link.
  BUILD=build/release
  FLAGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZZ_SANITIZE= -DZZ_WERROR=ON
         "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
         "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
else
  BUILD=build/asan
  FLAGS=(-DCMAKE_BUILD_TYPE=Debug "-DZZ_SANITIZE=address;undefined" -DZZ_WERROR=ON)
fi
# The compiler and the linker with transparent huge pages, and GCC collecting
# no garbage below a 1 GiB heap: both cut the build's CPU time (see
# cmake/ZzCompilerHugePages.cmake and CMakeLists.txt); a plain cmake build
# has neither.
FLAGS+=(-DZZ_COMPILER_HUGE_PAGES=ON -DZZ_COMPILER_GC_HEAP_KB=1048576)
# Each target compiled as one translation unit over precompiled standard and
# GoogleTest headers: a plain cmake build compiles file by file, for a compile
# database that lists every source (see CMakeLists.txt).
FLAGS+=(-DZZ_UNITY_BUILD=ON -DZZ_PRECOMPILED_HEADERS=ON)
# Ninja for a new build tree: it schedules the whole build as one graph, so the
# test programs compile while the libraries they link are still being built.
# A tree configured before keeps its generator.
if [ ! -f "$BUILD/CMakeCache.txt" ]; then FLAGS+=(-G Ninja); fi
if [ "$STEPS" != test ]; then
  cmake -S . -B "$BUILD" "${FLAGS[@]}" >/dev/null
  if [ "$MODE" = tsan ]; then
    # Only the threaded test programs (and what they link) are built for the
    # ThreadSanitizer run: the target zz_threads_tests stands for all of them.
    cmake --build "$BUILD" -j"$JOBS" --target zz_threads_tests
  elif [ "$MODE" = release ]; then
    # Only the gui test programs, with the programs and helpers they run.
    cmake --build "$BUILD" -j"$JOBS" --target zz_gui_tests
  else
    cmake --build "$BUILD" -j"$JOBS"
  fi
fi
if [ "$STEPS" = build ]; then exit 0; fi
if [ ! -f "$BUILD/CTestTestfile.cmake" ]; then
  echo "test.sh: $BUILD is not built; run without --no-build first" >&2
  exit 2
fi

if [ $# -gt 0 ]; then export ZZ_TEST_EACH=1; fi

# Every test's output from each ctest run, for the count at the end.
OUTPUTS="$ROOT/$BUILD/test-outputs.log"
FAILED_ENTRIES="$ROOT/$BUILD/failed-entries.log"
: > "$OUTPUTS"
: > "$FAILED_ENTRIES"
status=0
run_ctest() {
  set +e
  "$@"
  local rc=$?
  set -e
  cat Testing/Temporary/LastTest.log >> "$OUTPUTS" 2>/dev/null || true
  # "<index>:<name>" per failed entry.
  cat Testing/Temporary/LastTestsFailed.log >> "$FAILED_ENTRIES" 2>/dev/null || true
  [ "$rc" -eq 0 ] || status=1
}

# The gui tests on one display for the whole run. The display server's own
# messages (a connection it refused, with the reason) go to xvfb.log, shown
# when a test failed: a program that could not open the display says only
# that.
run_gui_ctest() {
  local before=$status
  status=0
  : > xvfb.log
  run_ctest xvfb-run -a -e "$(pwd)/xvfb.log" -s "-screen 0 1280x1024x24" \
    ctest --output-on-failure -j"$CTEST_JOBS" --timeout 600 -L gui "$@"
  if [ "$status" != 0 ] && [ -s xvfb.log ]; then
    echo "The display server's messages ($BUILD/xvfb.log):"
    tail -n 40 xvfb.log
  fi
  [ "$before" = 0 ] || status=1
}

cd "$BUILD"
rm -f Testing/Temporary/LastTest.log Testing/Temporary/LastTestsFailed.log
if [ "$MODE" = tsan ]; then
  run_ctest ctest --output-on-failure -j"$CTEST_JOBS" --timeout 600 -L threads -LE gui "$@"
elif [ "$MODE" = release ]; then
  run_gui_ctest "$@"
else
  run_ctest ctest --output-on-failure -j"$CTEST_JOBS" --timeout 600 -LE gui "$@"
  if ctest -N -L gui 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
    rm -f Testing/Temporary/LastTest.log Testing/Temporary/LastTestsFailed.log
    run_gui_ctest "$@"
  fi
fi
cd "$ROOT"

# Counts GoogleTest tests in the entries' outputs: a test passed, failed or
# was skipped by its result line; a test that started and has no result line
# died with its process (a crash, a sanitizer report, the timeout). An entry
# that failed although none of its tests did (a leak found at exit, a program
# that did not start) counts as one failure under its own name.
summary=$(awk -v failed_entries="$FAILED_ENTRIES" '
  function close_running(   ) {
    if (running != "") { failed++; names[++n] = running " (no result: the process ended)"; entry_failed = 1 }
    running = ""
  }
  function end_entry() {
    close_running()
    if (entry != "" && (entry in bad) && !entry_failed) { failed++; names[++n] = entry " (the process failed)" }
    entry = ""; entry_failed = 0
  }
  BEGIN {
    while ((getline line < failed_entries) > 0) { sub(/^[0-9]+:/, "", line); bad[line] = 1 }
  }
  /^[0-9]+\/[0-9]+ Test: / {
    end_entry(); entry = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", entry); seen[entry] = 1; next
  }
  /^<end of output>$/ { close_running(); next }
  # A test that runs itself again in a fresh process of its program
  # (testbed/FreshProcessRun.h) prints its own name once more inside its run:
  # one test, whose result line comes from the fresh process.
  /^\[ RUN      \] / { if (substr($0, 14) == running) next; close_running(); running = substr($0, 14); next }
  /^\[       OK \] / { if (running != "") passed++; running = ""; next }
  /^\[  SKIPPED \] / { if (running != "") skipped++; running = ""; next }
  /^\[  FAILED  \] / {
    if (running != "") { failed++; names[++n] = running; entry_failed = 1 }
    running = ""; next
  }
  END {
    end_entry()
    for (e in bad) if (!(e in seen)) { failed++; names[++n] = e " (did not run)" }
    for (i = 1; i <= n; i++) print "FAILED: " names[i]
    printf "%d passed, %d failed, %d skipped\n", passed, failed, skipped
  }' "$OUTPUTS")
echo "$summary" | sed '$d'
counts=$(echo "$summary" | tail -n 1)
# A failed run never reports no failure.
if [ "$status" -ne 0 ] && echo "$counts" | grep -q ' 0 failed'; then
  counts=$(echo "$counts" | sed 's/ 0 failed/ 1 failed/')
fi
echo "$MODE: $counts"
exit $status
