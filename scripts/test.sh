#!/usr/bin/env bash
# Builds the project and runs its tests.
#   scripts/test.sh          AddressSanitizer + UndefinedBehaviorSanitizer build, every test
#   scripts/test.sh --tsan   separate ThreadSanitizer build, tests labelled "threads" (no gui)
# Extra arguments after the mode go to ctest (for example: -R Logger).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

MODE=asan
if [ "${1:-}" = "--tsan" ]; then MODE=tsan; shift; fi

bash scripts/deps.sh

JOBS=$(nproc)
export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="suppressions=$ROOT/scripts/ubsan.supp:print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="suppressions=$ROOT/scripts/tsan.supp:halt_on_error=1:second_deadlock_stack=1"

if [ "$MODE" = tsan ]; then
  BUILD=build/tsan
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS=-O1 -DCMAKE_CXX_FLAGS=-O1 -DZZ_SANITIZE=thread -DZZ_WERROR=ON >/dev/null
else
  BUILD=build/asan
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug "-DZZ_SANITIZE=address;undefined" -DZZ_WERROR=ON >/dev/null
fi

if [ "$MODE" = tsan ]; then
  # Only the threaded test programs are built for the ThreadSanitizer run.
  targets=$(cmake --build "$BUILD" --target help | sed -n 's/^\.\.\. \([a-z_]*_threads_tests\)$/\1/p')
  if [ -z "$targets" ]; then
    echo "tsan: no threaded tests yet"
    echo "0 passed, 0 failed"
    exit 0
  fi
  # shellcheck disable=SC2086
  cmake --build "$BUILD" -j"$JOBS" --target $targets
else
  cmake --build "$BUILD" -j"$JOBS"
fi

LOG="$ROOT/$BUILD/ctest-summary.log"
: > "$LOG"
status=0
run_ctest() {
  local out
  out=$(mktemp)
  set +e
  "$@" 2>&1 | tee "$out"
  local rc=${PIPESTATUS[0]}
  set -e
  grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$out" >> "$LOG" || true
  rm -f "$out"
  [ "$rc" -eq 0 ] || status=1
}

cd "$BUILD"
if [ "$MODE" = tsan ]; then
  run_ctest ctest --output-on-failure -j"$JOBS" --timeout 600 -L threads -LE gui "$@"
else
  run_ctest ctest --output-on-failure -j"$JOBS" --timeout 600 -LE gui "$@"
  if ctest -N -L gui 2>/dev/null | grep -q 'Total Tests: [1-9]'; then
    run_ctest xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j"$JOBS" --timeout 600 -L gui "$@"
  fi
fi
cd "$ROOT"

passed=0; failed=0
while read -r line; do
  total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
  f=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')
  passed=$((passed + total - f)); failed=$((failed + f))
done < "$LOG"
echo "$MODE: $passed passed, $failed failed"
exit $status
