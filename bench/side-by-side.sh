#!/usr/bin/env bash
# Several builds of the download engine's driver (zz-dle from different
# commits) on the same file, the same settings and the same rounds: each
# round runs every driver at every thread count, in the reverse order every
# other round, so drift in the machine's load hits each alike. A private nginx
# serves a random file from tmpfs; the output lands on tmpfs. Not part of CI.
# See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/side-by-side.sh --driver LABEL=PATH --driver LABEL=PATH [options]
  --driver LABEL=PATH  a zz-dle to measure (two or more; the first is the reference)
  --threads "A B"      thread counts (default "1 4 12")
  --rounds N           measured rounds (default 6)
  --size MIB           the file's size (default 1024)
  --engine-args "..."  the engine's settings (default "--fast-read --adaptive off")
  --cpus LIST          taskset CPU list for the drivers (default: no pinning)
  --server-cpus LIST   taskset CPU list for nginx (default: no pinning)
  --no-install         do not run scripts/deps.sh --bench
  --keep               keep the work folder (raw results)
  -h, --help
EOF
}

DRIVERS=()
THREADS="1 4 12"
ROUNDS=6
SIZE_MIB=1024
ENGINE_ARGS="--fast-read --adaptive off"
CPUS=""
SERVER_CPUS=""
INSTALL=1
KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --driver) DRIVERS+=("${2:-}"); shift ;;
    --threads) THREADS="${2:-}"; shift ;;
    --rounds) ROUNDS="${2:-}"; shift ;;
    --size) SIZE_MIB="${2:-}"; shift ;;
    --engine-args) ENGINE_ARGS="${2:-}"; shift ;;
    --cpus) CPUS="${2:-}"; shift ;;
    --server-cpus) SERVER_CPUS="${2:-}"; shift ;;
    --no-install) INSTALL=0 ;;
    --keep) KEEP=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
case "$ROUNDS" in ''|*[!0-9]*|0) echo "--rounds needs a positive number" >&2; exit 2 ;; esac
case "$SIZE_MIB" in ''|*[!0-9]*|0) echo "--size needs a positive number" >&2; exit 2 ;; esac
for n in $THREADS; do
  case "$n" in ''|*[!0-9]*|0) echo "--threads needs positive numbers" >&2; exit 2 ;; esac
done
[ "${#DRIVERS[@]}" -ge 2 ] || { echo "two or more --driver LABEL=PATH are needed" >&2; exit 2; }
declare -A DRIVER_PATH=()
LABELS=()
for d in "${DRIVERS[@]}"; do
  label=${d%%=*} path=${d#*=}
  case "$label" in ''|*[!A-Za-z0-9._-]*) echo "bad driver label: $label" >&2; exit 2 ;; esac
  [ "$label" != "$d" ] && [ -x "$path" ] || { echo "not an executable driver: $d" >&2; exit 2; }
  [ -z "${DRIVER_PATH[$label]:-}" ] || { echo "driver label used twice: $label" >&2; exit 2; }
  DRIVER_PATH[$label]=$path
  LABELS+=("$label")
done

SRC=$(cd "$(dirname "$0")/.." && pwd)
MiB=$((1024 * 1024))
# shellcheck source=bench/common.sh
. "$SRC/bench/common.sh"
if [ "$INSTALL" -eq 1 ]; then bash "$SRC/scripts/deps.sh" --bench; fi
bench_require nginx curl sha256sum python3 timeout taskset
NGINX=$(command -v nginx)
PIN=()
[ -z "$CPUS" ] || PIN=(taskset -c "$CPUS")
NGINX_BIN=$NGINX

bench_work_folder zzsbs
if [ -n "$SERVER_CPUS" ]; then
  # nginx.sh starts "$NGINX": a wrapper pins it (and its workers) to the server's CPUs.
  printf '#!/bin/sh\nexec taskset -c %s %s "$@"\n' "$SERVER_CPUS" "$NGINX_BIN" >"$WORK/nginx-pinned"
  chmod 755 "$WORK/nginx-pinned"
  NGINX="$WORK/nginx-pinned"
fi
RESULTS="$WORK/results.tsv"
: >"$RESULTS"
. "$SRC/bench/nginx.sh"
start_nginx /b/
URL="http://127.0.0.1:$PORT/b/file.bin"

echo "making file.bin ($SIZE_MIB MiB) ..."
head -c $((SIZE_MIB * MiB)) /dev/urandom >"$WORK/www/file.bin"
chmod 644 "$WORK/www/file.bin"
SHA=$(sha256sum "$WORK/www/file.bin" | cut -d' ' -f1)
OUT="$WORK/out/file.bin"

START_DATE=$(date -u '+%Y-%m-%d %H:%M:%S UTC')
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$START_DATE, $(nproc) CPUs, load average $LOAD_BEFORE, $ROUNDS round(s), drivers on CPUs ${CPUS:-any}, nginx on ${SERVER_CPUS:-any}"
bad=0
for round in $(seq 1 "$ROUNDS"); do
  echo "round $round"
  while read -r n label; do
    rm -f "$OUT"
    # shellcheck disable=SC2086
    bench_measure 600 "${PIN[@]}" "${DRIVER_PATH[$label]}" --url "$URL" --out "$OUT" --threads "$n" $ENGINE_ARGS
    check=ok
    if [ "$M_RC" -ne 0 ]; then
      check=failed
    elif [ "$round" -eq 1 ]; then
      # Each driver's output is checked once per thread count.
      [ -f "$OUT" ] && [ "$(sha256sum "$OUT" | cut -d' ' -f1)" = "$SHA" ] || check=sha256
    fi
    [ "$check" = ok ] || bad=$((bad + 1))
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$round" "$n" "$label" "$M_NS" "$M_USER" "$M_SYS" "$M_RSS" "$check" >>"$RESULTS"
    printf '  x%-3s %-16s %6s s  %s\n' "$n" "$label" "$(bench_seconds "$M_NS")" "$check"
    rm -f "$OUT"
  done < <(for n in $THREADS; do for l in "${LABELS[@]}"; do echo "$n $l"; done; done | bench_round_order "$round")
done
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)

python3 - "$RESULTS" "$START_DATE" "$(nproc)" "$LOAD_BEFORE" "$LOAD_AFTER" "${LABELS[@]}" <<'EOF'
import statistics, sys
from collections import defaultdict
path, date, nproc, before, after, *labels = sys.argv[1:]
runs = defaultdict(list)
for line in open(path):
    rnd, n, label, ns, user, sys_, rss, check = line.rstrip("\n").split("\t")
    runs[(int(n), label)].append(dict(round=int(rnd), wall=int(ns) / 1e9, cpu=float(user) + float(sys_),
                                      rss=int(rss) / 1024, ok=check == "ok"))
print(f"\n== {date}, {nproc} CPUs, load average {before} before, {after} after ==")
print(f"{'threads':>7}  {'driver':<16} {'wall median':>11} {'min..max':>13} {'CPU s':>6} {'peak RSS MiB':>12}"
      f"  {'wall / ' + labels[0]:>14}  {'rounds slower':>13}")
ref = labels[0]
for n in sorted({n for n, _ in runs}):
    base = {r["round"]: r["wall"] for r in runs[(n, ref)] if r["ok"]}
    for label in labels:
        rs = [r for r in runs[(n, label)] if r["ok"]]
        if not rs:
            print(f"{n:>7}  {label:<16} FAILED")
            continue
        walls = [r["wall"] for r in rs]
        med = statistics.median(walls)
        line = (f"{n:>7}  {label:<16} {med:>9.3f} s {min(walls):>6.3f}..{max(walls):<6.3f}"
                f" {statistics.median(r['cpu'] for r in rs):>6.2f} {max(r['rss'] for r in rs):>8.1f} (max)")
        if label != ref and base:
            pairs = [(r["wall"], base[r["round"]]) for r in rs if r["round"] in base]
            ratio = statistics.median(w / b for w, b in pairs)
            slower = sum(1 for w, b in pairs if w > b)
            line += f"  {ratio:>14.3f}  {slower:>6} of {len(pairs)}"
        print(line)
print("wall / reference: the median over the rounds of each round's ratio to the reference's run")
EOF
if [ "$bad" -gt 0 ]; then echo "$bad failed or wrong run(s)"; exit 1; fi
