#!/usr/bin/env bash
# The package download manager against curl + sha256sum + unzip: the same ZIP
# package fetched from nginx on 127.0.0.1, checked and unpacked, in operation
# mode 0 (download, then unpack), in mode 3 (unpacked while it downloads) and by
# the three tools run one after another. Everything lives on tmpfs. See
# bench/README.md. Not part of CI.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/package.sh [options]
  --quick              a 128 MiB tree instead of 512 MiB, 3 rounds
  --size MIB           the unpacked size of the package's tree
  --rounds N           measured rounds (default 5); the tables show the median
  --segment-size B     the package's segment size (default 2097152)
  --threads N          the engine's thread count for the manager (default: its own)
  --driver PATH        a zz-pdm to use instead of building one in build/bench
  --no-install         do not run scripts/deps.sh --bench
  --keep               keep the work folder (package, logs, raw results)
  -h, --help
EOF
}

QUICK=0
SIZE_MIB=""
ROUNDS=""
SEGMENT_SIZE=2097152
THREADS=""
DRIVER=""
INSTALL=1
KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1 ;;
    --size) SIZE_MIB="$2"; shift ;;
    --rounds) ROUNDS="$2"; shift ;;
    --segment-size) SEGMENT_SIZE="$2"; shift ;;
    --threads) THREADS="$2"; shift ;;
    --driver) DRIVER="$2"; shift ;;
    --no-install) INSTALL=0 ;;
    --keep) KEEP=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [ "$QUICK" -eq 1 ]; then
  SIZE_MIB=${SIZE_MIB:-128}; ROUNDS=${ROUNDS:-3}
else
  SIZE_MIB=${SIZE_MIB:-512}; ROUNDS=${ROUNDS:-5}
fi
for pair in "--size:$SIZE_MIB" "--rounds:$ROUNDS" "--segment-size:$SEGMENT_SIZE" "--threads:${THREADS:-1}"; do
  case "${pair#*:}" in ''|*[!0-9]*|0) echo "${pair%%:*} needs a positive number" >&2; exit 2 ;; esac
done

SRC=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$SRC/bench/common.sh"

# ---- packages and the programs ----
if [ "$INSTALL" -eq 1 ]; then bash "$SRC/scripts/deps.sh" --bench; fi
bench_require nginx curl unzip sha256sum python3 timeout
NGINX=$(command -v nginx)

PACKAGER="$SRC/build/bench/testbed/package/zz-make-package"
if [ -z "$DRIVER" ]; then
  echo "building zz-pdm and zz-make-package (Release) in build/bench ..."
  bench_build zz-pdm zz-make-package
  DRIVER="$SRC/build/bench/packages/tools/zz-pdm"
elif [ ! -x "$PACKAGER" ]; then
  bench_build zz-make-package
fi
[ -x "$DRIVER" ] || { echo "no driver at $DRIVER" >&2; exit 1; }

# ---- work folder on tmpfs, cleaned up on every exit ----
bench_work_folder zzpkgbench

# ---- the package: a deflated tree of text-like and incompressible files ----
echo "making a ${SIZE_MIB} MiB tree as app.zip ..."
make_package_zip "$WORK/app.zip" "$SIZE_MIB"
ZIP_BYTES=$(stat -c %s "$WORK/app.zip")
ZIP_SHA=$(sha256sum "$WORK/app.zip" | cut -d' ' -f1)
echo "app.zip: $(awk -v b="$ZIP_BYTES" 'BEGIN { printf "%.0f", b / 1048576 }') MiB, segments of $SEGMENT_SIZE bytes"

# Mode 0 runs the package's own "extract" action; in mode 3 the overlapped
# extraction unpacks it, so that package has no action. Same asset file.
package_layout "$WORK/app.zip" "$SEGMENT_SIZE"

# What every client must leave: file contents, paths and link targets.
mkdir -p "$WORK/reference"
unzip -q "$WORK/app.zip" -d "$WORK/reference"
EXPECTED=$(tree_digest "$WORK/reference")
rm -rf "$WORK/reference"

# ---- nginx on 127.0.0.1 with a private configuration ----
# shellcheck source=bench/nginx.sh
. "$SRC/bench/nginx.sh"
start_nginx /pkg/
BASE="http://127.0.0.1:$PORT/pkg"

RESULTS="$WORK/results.tsv"
: >"$RESULTS"

# ---- one measured run: the client's wall time, CPU and peak memory ----
# The tools run as one shell, so that its CPU and memory cover all three; each
# step's wall time is noted too.
run_one() {  # label kind [driver args...]
  local label=$1 kind=$2
  shift 2
  local out="$WORK/out/tree"
  rm -rf "$WORK/out" "$WORK/root"
  mkdir -p "$WORK/out" "$WORK/root"
  package_command "$kind" "$out" "$BASE" "$ZIP_SHA" "$@"
  bench_measure 600 "${CMD[@]}"
  local rc=$M_RC user=$M_USER sys=$M_SYS rss=$M_RSS
  local tree=bad
  if [ "$rc" -eq 0 ] && [ -d "$out" ] && [ "$(tree_digest "$out")" = "$EXPECTED" ]; then tree=ok; fi
  local extra
  extra=$(grep -E '^(steps|result) ' "$WORK/stdout.txt" | tail -n 1 | tr '\t' ' ')
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$label" "$M_NS" "$user" "$sys" "$rss" "$rc" \
    "$tree" "${extra:--}" >>"$RESULTS"
  printf '  %-16s %6.2f s  rc=%s tree=%s  %s\n' "$label" \
    "$(bench_seconds "$M_NS")" "$rc" "$tree" "$extra"
  if [ "$rc" -ne 0 ] || [ "$tree" != ok ]; then sed 's/^/    | /' "$WORK/stderr.txt" | tail -n 5; fi
  rm -rf "$WORK/out" "$WORK/root"
}

driver_args=()
[ -z "$THREADS" ] || driver_args+=(--threads "$THREADS")
clients() {
  echo "tools tools"
  echo "pdm-mode0 mode0 ${driver_args[*]}"
  echo "pdm-mode3 mode3 ${driver_args[*]}"
  echo "pdm-mode0-fast mode0 --fast-read ${driver_args[*]}"
  echo "pdm-mode3-fast mode3 --fast-read ${driver_args[*]}"
}

echo "load average before the rounds: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"
for round in $(seq 1 "$ROUNDS"); do
  echo "round $round"
  mapfile -t lines < <(clients)
  # Every other round runs backwards, so that drift in the machine's load hits
  # every client alike.
  if [ $((round % 2)) -eq 0 ]; then
    reversed=()
    for ((i = ${#lines[@]} - 1; i >= 0; i--)); do reversed+=("${lines[$i]}"); done
    lines=("${reversed[@]}")
  fi
  for line in "${lines[@]}"; do
    # shellcheck disable=SC2086
    run_one $line
  done
done
echo "load average after the rounds: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$RESULTS" "$ROUNDS" "$ZIP_BYTES" "$SIZE_MIB" <<'EOF'
import statistics, sys
from collections import OrderedDict

path, rounds, zip_bytes, tree_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
MiB = 1024 ** 2
runs = OrderedDict()
for line in open(path):
    f = line.rstrip("\n").split("\t")
    if len(f) < 8:
        continue
    label, wall_ns, user, sys_, rss, rc, tree, extra = f[:8]
    runs.setdefault(label, []).append(dict(
        wall=int(wall_ns) / 1e9, cpu=float(user) + float(sys_), rss=int(rss) / 1024,
        ok=(rc == "0" and tree == "ok"), extra=extra))

print(f"\n== {zip_bytes / MiB:.0f} MiB ZIP ({tree_mib} MiB unpacked), median of {rounds} round(s) ==")
print(f"{'client':<16}{'wall s':>8}{'min':>7}{'max':>7}{'MiB/s':>8}{'CPU s':>8}{'peak RSS MiB':>14}"
      f"{'vs tools':>10}  tree")
base = None
bad = 0
for label, rs in runs.items():
    good = [r for r in rs if r["ok"]]
    bad += len(rs) - len(good)
    if not good:
        print(f"{label:<16}{'FAILED':>8}")
        continue
    walls = [r["wall"] for r in good]
    wall = statistics.median(walls)
    if label == "tools":
        base = wall
    vs = f"{base / wall:.2f}" if base else "-"
    failed = f" ({len(rs) - len(good)} failed)" if len(good) < len(rs) else ""
    print(f"{label:<16}{wall:>8.2f}{min(walls):>7.2f}{max(walls):>7.2f}{zip_bytes / MiB / wall:>8.1f}"
          f"{statistics.median(r['cpu'] for r in good):>8.2f}{max(r['rss'] for r in good):>14.1f}"
          f"{vs:>10}  ok{failed}")
steps = [r["extra"] for r in runs.get("tools", []) if r["ok"]]
if steps:
    parts = {}
    for s in steps:
        for kv in s.split()[1:]:
            k, v = kv.split("=")
            parts.setdefault(k, []).append(int(v.rstrip("ms")))
    print("tools' steps (median): " + ", ".join(f"{k} {statistics.median(v) / 1000:.2f} s"
                                               for k, v in parts.items()))
print("vs tools: the tools' median wall time / the client's (above 1 is faster)")
print(f"\n{bad} failed or wrong run(s)" if bad else "\nevery run left the archive's tree")
sys.exit(1 if bad else 0)
EOF
