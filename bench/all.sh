#!/usr/bin/env bash
# Every goal of the performance work in one run and one table of ratios: the
# download engine (driver zz-dle) against a warm cp, wget2, curl and aria2c;
# its cost at 4 GiB against 1 GiB; CPU per GiB across thread counts; peak
# memory at 12 threads; the package road (driver zz-pdm) against curl +
# sha256sum + unzip; the streaming LZMA2 decoder against xz. Files are served
# by a private nginx on 127.0.0.1 from tmpfs and land on tmpfs. Not part of
# CI. See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/all.sh [options]
  --quick         small sizes (64/256 MiB downloads, 64 MiB package tree, 32 MiB LZMA2 data),
                  3 rounds: a try-out in a few minutes
  --rounds N      measured rounds, interleaved, the order reversed every other round
                  (default 5, 3 with --quick); the table shows medians
  --no-large      skip the 4 GiB (--quick: 256 MiB) rows
  --lzma-tool P   the LZMA2 decoder's driver (default: zz-lzma2 from build/bench)
  --no-install    do not run scripts/deps.sh --bench
  --keep          keep the work folder (raw results, logs)
  -h, --help
EOF
}

QUICK=0
ROUNDS=""
LARGE=1
LZMA_TOOL=""
INSTALL=1
KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1 ;;
    --rounds) ROUNDS="${2:-}"; shift ;;
    --no-large) LARGE=0 ;;
    --lzma-tool) LZMA_TOOL="${2:-}"; shift ;;
    --no-install) INSTALL=0 ;;
    --keep) KEEP=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
if [ "$QUICK" -eq 1 ]; then
  SMALL_MIB=64; LARGE_MIB=256; PKG_MIB=64; LZMA_MIB=32; ROUNDS=${ROUNDS:-3}; CAP=120
else
  SMALL_MIB=1024; LARGE_MIB=4096; PKG_MIB=512; LZMA_MIB=256; ROUNDS=${ROUNDS:-5}; CAP=900
fi
case "$ROUNDS" in ''|*[!0-9]*|0) echo "--rounds needs a positive number" >&2; exit 2 ;; esac

SRC=$(cd "$(dirname "$0")/.." && pwd)
MiB=$((1024 * 1024))
# shellcheck source=bench/common.sh
. "$SRC/bench/common.sh"

# ---- packages and the drivers ----
if [ "$INSTALL" -eq 1 ]; then bash "$SRC/scripts/deps.sh" --bench; fi
bench_require nginx curl wget2 aria2c sha256sum unzip xz python3 timeout
NGINX=$(command -v nginx)

# Every driver the rows need, from this tree. The streaming LZMA2 decoder's
# driver: `zz-lzma2 decode INPUT OUTPUT` decodes an LZMA2 entry's data (the
# dictionary-property byte, then the raw stream as `xz --format=raw --lzma2`
# writes it) into OUTPUT, fed and drained as the ZIP extraction does, and
# exits 0 once the stream's end mark was read. A driver that is missing keeps
# its rows from running: they say why, and the script exits 1.
declare -A NOT_BUILT=()
TARGETS=(zz-dle zz-pdm zz-make-package)
[ -n "$LZMA_TOOL" ] || TARGETS+=(zz-lzma2)
echo "building ${TARGETS[*]} (Release) in build/bench ..."
bench_build_each "${TARGETS[@]}"
DLE="$SRC/build/bench/download/tools/zz-dle"
DRIVER="$SRC/build/bench/packages/tools/zz-pdm"
PACKAGER="$SRC/build/bench/testbed/package/zz-make-package"
[ -n "$LZMA_TOOL" ] || LZMA_TOOL="$SRC/build/bench/packages/tools/zz-lzma2"
# why_missing NAME PATH: nothing when PATH runs, else why not.
why_missing() {
  if [ -n "${NOT_BUILT[$1]:-}" ]; then echo "${NOT_BUILT[$1]}"
  elif [ ! -x "$2" ]; then echo "not built: no $1 at ${2#"$SRC/"}"
  fi
}
UNBUILT_DOWNLOADS=$(why_missing zz-dle "$DLE")
UNBUILT_PACKAGE=$(why_missing zz-pdm "$DRIVER")
[ -n "$UNBUILT_PACKAGE" ] || UNBUILT_PACKAGE=$(why_missing zz-make-package "$PACKAGER")
UNBUILT_LZMA=$(why_missing zz-lzma2 "$LZMA_TOOL")
for why in "$UNBUILT_DOWNLOADS" "$UNBUILT_PACKAGE" "$UNBUILT_LZMA"; do
  [ -z "$why" ] || echo "$why" >&2
done

# ---- work folder on tmpfs, cleaned up on every exit ----
bench_work_folder zzall
RESULTS="$WORK/results.tsv"
NOTES="$WORK/notes.tsv"
: >"$RESULTS"
: >"$NOTES"
note() { printf '%s\t%s\n' "$1" "$2" >>"$NOTES"; }
[ -z "$UNBUILT_DOWNLOADS" ] || note unbuilt-downloads "$UNBUILT_DOWNLOADS"
[ -z "$UNBUILT_PACKAGE" ] || note unbuilt-package "$UNBUILT_PACKAGE"
[ -z "$UNBUILT_LZMA" ] || note unbuilt-lzma "$UNBUILT_LZMA"

. "$SRC/bench/nginx.sh"
start_nginx /b/
BASE="http://127.0.0.1:$PORT/b"

# MiB that both the machine's memory and the tmpfs can still take.
free_mib() {
  local mem shm
  mem=$(awk '$1 == "MemAvailable:" { print int($2 / 1024) }' /proc/meminfo)
  shm=$(df -Pm "$WORK" | awk 'NR == 2 { print $4 }')
  echo $((mem < shm ? mem : shm))
}

# record GROUP LABEL BYTES CHECK EXTRA: one run's line from bench_measure's
# figures; CHECK is ok or what was wrong.
record() {
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$M_NS" "$M_USER" "$M_SYS" \
    "$M_RSS" "$M_RC" "$4" "${5:--}" >>"$RESULTS"
  printf '  %-28s %7s s  rc=%s check=%s  %s\n' "$1/$2" "$(bench_seconds "$M_NS")" "$M_RC" "$4" "${5:-}"
  if [ "$M_RC" -ne 0 ] || [ "$4" != ok ]; then sed 's/^/    | /' "$WORK/stderr.txt" | tail -n 5; fi
}

# ---- downloads ----
# The runs of a group, one per line: GROUP LABEL FILE KIND [args...]. cp is
# the control; the engine runs with adaptive control off, so all N threads
# work from the start. wget2 (1.99) keeps one connection per host whatever
# its chunking, so it counts as a single stream at every N. The large group
# repeats the small file's cp and x4 runs (group "linear"), so that the
# linear cost compares runs of the same rounds.
download_clients() {  # small|large
  local n x4="engine --threads 4 --fast-read --adaptive off"
  if [ "$1" = large ]; then
    echo "large cp large.bin cp"
    echo "large engine-x4-fast large.bin $x4"
    echo "linear cp small.bin cp"
    echo "linear engine-x4-fast small.bin $x4"
    return 0
  fi
  echo "small cp small.bin cp"
  echo "small engine-x4-fast small.bin $x4"
  echo "small engine-single-fast small.bin engine --single-stream --fast-read --adaptive off"
  echo "small wget2 small.bin wget2"
  echo "small curl small.bin curl"
  for n in 1 8 16; do echo "small engine-x$n-fast small.bin engine --threads $n --fast-read --adaptive off"; done
  for n in 4 8 16; do echo "small aria2c-x$n small.bin aria2c $n"; done
  echo "small engine-x12-fast small.bin engine --threads 12 --fast-read --adaptive off"
  echo "small engine-x12 small.bin engine --threads 12 --adaptive off"
  # The same process on a 4 KiB file: what its libraries and threads take
  # before any segment buffer, and curl's own figure beside it.
  echo "small engine-x12-tiny tiny.bin engine --threads 12 --fast-read --adaptive off"
  echo "small curl-tiny tiny.bin curl"
}

download_run() {  # group label file kind [args...]
  local group=$1 label=$2 file=$3 kind=$4
  shift 4
  local src="$WORK/www/$file" out="$WORK/out/$file" url="$BASE/$file"
  rm -f "$WORK/out/"*
  local -a cmd
  case "$kind" in
    cp) cmd=(cp "$src" "$out") ;;
    curl) cmd=(curl -sS --fail -o "$out" "$url") ;;
    wget2) cmd=(wget2 -q --no-robots -O "$out" "$url") ;;
    aria2c)
      cmd=(aria2c -q -x "$1" -s "$1" -k 1M --file-allocation=trunc --allow-overwrite=true
           --auto-file-renaming=false --summary-interval=0 -d "$WORK/out" -o "$file" "$url") ;;
    engine) cmd=("$DLE" --url "$url" --out "$out" "$@") ;;
  esac
  bench_measure "$CAP" "${cmd[@]}"
  local check=missing
  if [ -f "$out" ]; then
    if [ "$(sha256sum "$out" | cut -d' ' -f1)" = "$(cat "$src.sha256")" ]; then check=ok; else check=sha256; fi
  fi
  record "$group" "$label" "$(stat -c %s "$src")" "$check"
  rm -f "$WORK/out/"*
}

make_download_file() {  # name MiB
  echo "making $1 ($2 MiB) ..."
  head -c $(($2 * MiB)) /dev/urandom >"$WORK/www/$1"
  chmod 644 "$WORK/www/$1"
  sha256sum "$WORK/www/$1" | cut -d' ' -f1 >"$WORK/www/$1.sha256"
  # The control copies a warm file: once before, untimed.
  cp "$WORK/www/$1" "$WORK/out/$1"
  rm -f "$WORK/out/"*
}

download_group() {  # small|large
  local round line
  for round in $(seq 1 "$ROUNDS"); do
    echo "round $round: downloads, $1 file"
    while read -r line; do
      # shellcheck disable=SC2086
      download_run $line
    done < <(download_clients "$1" | bench_round_order "$round")
  done
}

# ---- the package road ----
# The driver's steps come from its status trace, whose progress weighs the
# workflow's parts: in mode 0 the manifest and the validation data make 10 %,
# the asset 70 % and the actions (the unpacking) 20 %; in mode 3 the validation
# data 5 % and the asset 95 %, unpacked while it comes. A step ends at the
# first status at or past its mark; the last one ("end": the extraction's
# tail, the workflow's end, the handle's clean-up) at the result line.
driver_steps() {  # mode0|mode3
  local marks="setup:10 download:80 unpack:100"
  [ "$1" = mode0 ] || marks="setup:5 download:100"
  awk -v marks="$marks" '
    BEGIN { n = split(marks, m, " "); for (i = 1; i <= n; i++) { split(m[i], kv, ":"); name[i] = kv[1]; at[i] = kv[2] } }
    $1 == "status" { for (i = 1; i <= n; i++) if (t[i] == "" && $6 >= at[i]) t[i] = $2 }
    $1 == "result" { e = $NF }
    END {
      if (e == "") { print "steps -"; exit }
      line = "steps"; last = 0
      for (i = 1; i <= n; i++) { if (t[i] == "") { print "steps -"; exit } line = line " " name[i] "=" (t[i] - last) "ms"; last = t[i] }
      print line " end=" (e - last) "ms"
    }' "$WORK/stdout.txt"
}

package_group() {
  echo "making a $PKG_MIB MiB tree as app.zip ..."
  make_package_zip "$WORK/app.zip" "$PKG_MIB"
  local zip_bytes zip_sha expected
  zip_bytes=$(stat -c %s "$WORK/app.zip")
  zip_sha=$(sha256sum "$WORK/app.zip" | cut -d' ' -f1)
  package_layout "$WORK/app.zip" 2097152
  mkdir -p "$WORK/reference"
  unzip -q "$WORK/app.zip" -d "$WORK/reference"
  expected=$(tree_digest "$WORK/reference")
  rm -rf "$WORK/reference" "$WORK/app.zip"
  note package "$((zip_bytes / MiB)) MiB ZIP, $PKG_MIB MiB unpacked"
  local round kind out="$WORK/out/tree"
  for round in $(seq 1 "$ROUNDS"); do
    echo "round $round: package road"
    while read -r kind; do
      rm -rf "$WORK/out" "$WORK/root"
      mkdir -p "$WORK/out" "$WORK/root"
      # The manager runs with its own preferences (12 threads, adaptive control).
      package_command "$kind" "$out" "$BASE" "$zip_sha" --trace
      bench_measure 600 "${CMD[@]}"
      local check=tree steps
      if [ "$M_RC" -eq 0 ] && [ -d "$out" ] && [ "$(tree_digest "$out")" = "$expected" ]; then check=ok; fi
      if [ "$kind" = tools ]; then
        steps=$(grep '^steps ' "$WORK/stdout.txt" | tail -n 1 || true)
      else
        steps=$(driver_steps "$kind")
      fi
      record package "$kind" "$zip_bytes" "$check" "${steps:-steps -}"
    done < <(printf '%s\n' tools mode0 mode3 | bench_round_order "$round")
  done
  rm -rf "$WORK/out" "$WORK/root" "$WORK/www/p0" "$WORK/www/p3"
  mkdir -p "$WORK/out" "$WORK/root"
}

# ---- LZMA2: the streaming decoder against xz on the same raw stream ----
LZMA_FILTER="--lzma2=preset=6,dict=8MiB"
lzma_group() {
  echo "making a $LZMA_MIB MiB raw LZMA2 stream (xz $LZMA_FILTER) ..."
  python3 - "$WORK/lzma.data" "$LZMA_MIB" <<'EOF'
import random, sys
path, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(29)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12)))
         for _ in range(3000)]
text = (" ".join(rng.choices(words, k=1 << 19)) + "\n").encode()
written = 0
with open(path, "wb") as f:
    while written < total:
        # Text-like runs and incompressible runs of 64 KiB to 4 MiB.
        size = min(rng.randint(64 << 10, 4 << 20), total - written)
        if rng.random() < 0.5:
            start = rng.randrange(len(text))
            block = (text[start:] + text) * (size // len(text) + 1)
            f.write(block[:size])
        else:
            f.write(rng.randbytes(size))
        written += size
EOF
  xz --format=raw "$LZMA_FILTER" -c "$WORK/lzma.data" >"$WORK/lzma.raw"
  local sha
  sha=$(sha256sum "$WORK/lzma.data" | cut -d' ' -f1)
  note lzma "$LZMA_MIB MiB of data, $(($(stat -c %s "$WORK/lzma.raw") / MiB)) MiB stream"
  rm -f "$WORK/lzma.data"
  # The same stream as the decoder's entry data: property byte 22 is the
  # 8 MiB dictionary of LZMA_FILTER.
  { printf '\026'; cat "$WORK/lzma.raw"; } >"$WORK/lzma.entry"
  local -a clients=(xz decoder)
  # Each decoder's output is checked once against the data, then the
  # measured runs write to /dev/null.
  local label
  for label in "${clients[@]}"; do
    lzma_command "$label" "$WORK/lzma.out"
    bench_measure "$CAP" "${CMD[@]}"
    local check=ok
    [ -f "$WORK/lzma.out" ] && [ "$(sha256sum "$WORK/lzma.out" | cut -d' ' -f1)" = "$sha" ] || check=sha256
    record lzma "$label" $((LZMA_MIB * MiB)) "$check" "checked output"
    rm -f "$WORK/lzma.out"
  done
  local round
  for round in $(seq 1 "$ROUNDS"); do
    echo "round $round: LZMA2"
    while read -r label; do
      lzma_command "$label" /dev/null
      bench_measure "$CAP" "${CMD[@]}"
      record lzma "$label" $((LZMA_MIB * MiB)) ok
    done < <(printf '%s\n' "${clients[@]}" | bench_round_order "$round")
  done
  rm -f "$WORK/lzma.raw" "$WORK/lzma.entry"
}
lzma_command() {  # xz|decoder OUTPUT
  case "$1" in
    xz) CMD=(bash -c 'exec xz --format=raw "$1" -dc "$2" >"$3"' xz "$LZMA_FILTER" "$WORK/lzma.raw" "$2") ;;
    decoder) CMD=("$LZMA_TOOL" decode "$WORK/lzma.entry" "$2") ;;
  esac
}

# ---- the run ----
START_DATE=$(date -u '+%Y-%m-%d %H:%M:%S UTC')
LOAD_BEFORE=$(cut -d' ' -f1-3 /proc/loadavg)
echo "$START_DATE, $(nproc) CPUs, load average $LOAD_BEFORE, $ROUNDS round(s)"

if [ -n "$UNBUILT_DOWNLOADS" ]; then
  echo "skipping the downloads: $UNBUILT_DOWNLOADS"
else
make_download_file small.bin "$SMALL_MIB"
head -c 4096 /dev/urandom >"$WORK/www/tiny.bin"
chmod 644 "$WORK/www/tiny.bin"
sha256sum "$WORK/www/tiny.bin" | cut -d' ' -f1 >"$WORK/www/tiny.bin.sha256"
download_group small
if [ "$LARGE" -eq 0 ]; then
  note large "skipped (--no-large)"
else
  # The large file and one client's output of it, both on tmpfs, with room to spare.
  need=$((2 * LARGE_MIB + 2048))
  have=$(free_mib)
  if [ "$have" -lt "$need" ]; then
    note large "skipped: not enough memory for the $LARGE_MIB MiB rows (need $need MiB free, have $have)"
    echo "skipping the $LARGE_MIB MiB rows: need $need MiB free, have $have"
  else
    make_download_file large.bin "$LARGE_MIB"
    download_group large
    rm -f "$WORK/www/large.bin"*
  fi
fi
rm -f "$WORK/www/small.bin"*
fi
if [ -n "$UNBUILT_PACKAGE" ]; then echo "skipping the package road: $UNBUILT_PACKAGE"; else package_group; fi
if [ -n "$UNBUILT_LZMA" ]; then echo "skipping LZMA2: $UNBUILT_LZMA"; else lzma_group; fi
LOAD_AFTER=$(cut -d' ' -f1-3 /proc/loadavg)
END_DATE=$(date -u '+%Y-%m-%d %H:%M:%S UTC')

python3 - "$RESULTS" "$NOTES" "$ROUNDS" "$START_DATE" "$(nproc)" "$LOAD_BEFORE" "$LOAD_AFTER" "$END_DATE" \
  "$SMALL_MIB" "$LARGE_MIB" <<'EOF'
import statistics, sys
from collections import OrderedDict

(path, notes_path, rounds, date, nproc, load_before, load_after, end_date, small_mib,
 large_mib) = sys.argv[1:11]
MiB, GiB = 1024 ** 2, 1024 ** 3
runs = OrderedDict()
for line in open(path):
    f = line.rstrip("\n").split("\t")
    if len(f) < 10:
        continue
    group, label, size, ns, user, sys_, rss, rc, check, extra = f[:10]
    runs.setdefault((group, label), []).append(dict(
        size=int(size), wall=int(ns) / 1e9, cpu=float(user) + float(sys_), rss=int(rss) / 1024,
        ok=(rc == "0" and check == "ok"), extra=extra))
notes = dict(line.rstrip("\n").split("\t", 1) for line in open(notes_path) if "\t" in line)

bad = sum(1 for rs in runs.values() for r in rs if not r["ok"])
# A row whose driver could not be built is not measured: it says why.
unbuilt = {k[len("unbuilt-"):]: v for k, v in notes.items() if k.startswith("unbuilt-")}

def stat(group, label):
    """Medians over the good runs (checked-output runs excluded), None if none."""
    rs = [r for r in runs.get((group, label), []) if r["ok"] and r["extra"] != "checked output"]
    if not rs:
        return None
    size = rs[0]["size"]
    wall = statistics.median(r["wall"] for r in rs)
    return dict(wall=wall, mibs=size / MiB / wall, size=size,
                cpu_gib=statistics.median(r["cpu"] for r in rs) / (size / GiB),
                rss=max(r["rss"] for r in rs), extras=[r["extra"] for r in rs])

def failed(group, label):
    return any(not r["ok"] for r in runs.get((group, label), []))

rows = []
def row(goal, figures, ratio, target, met):
    rows.append((goal, figures, ratio, target, met))
def verdict(ratio, target, at_least):
    return "met" if (ratio >= target if at_least else ratio <= target) else "NOT MET"
def missing(goal, target, why):
    row(goal, why, "-", target, "-")
def unbuilt_row(goal, target, *keys):
    """Fills the row with why its driver is missing; True when it did."""
    for key in keys:
        if key in unbuilt:
            missing(goal, target, unbuilt[key])
            return True
    return False

def size_name(mib):
    mib = int(mib)
    return f"{mib // 1024} GiB" if mib >= 1024 else f"{mib} MiB"
S, L = size_name(small_mib), size_name(large_mib)

# Copy speed: x4 fast read against a warm cp of the same file.
for group, name in (("small", S), ("large", L)):
    goal = f"x4 fast read vs warm cp, {name}"
    e, c = stat(group, "engine-x4-fast"), stat(group, "cp")
    if unbuilt_row(goal, ">= 0.95", "downloads"):
        pass
    elif group == "large" and "large" in notes:
        missing(goal, ">= 0.95", notes["large"])
    elif not e or not c:
        missing(goal, ">= 0.95", "FAILED")
    else:
        r = e["mibs"] / c["mibs"]
        row(goal, f"engine {e['mibs']:.0f} MiB/s, cp {c['mibs']:.0f} MiB/s", f"{r:.2f}", ">= 0.95",
            verdict(r, 0.95, True))

# Linear cost: the large time against (large/small) times the small time.
factor = int(large_mib) / int(small_mib)
for label, name, target in (("engine-x4-fast", "engine x4", "<= 1.10"), ("cp", "warm cp (control)", "control")):
    goal = f"linear cost, {name}: {L} / ({factor:g} x {S})"
    a, b = stat("linear", label), stat("large", label)
    if unbuilt_row(goal, target, "downloads"):
        pass
    elif "large" in notes:
        missing(goal, target, notes["large"])
    elif not a or not b:
        missing(goal, target, "FAILED")
    else:
        r = b["wall"] / (factor * a["wall"])
        row(goal, f"{L} {b['wall']:.2f} s, {S} {a['wall']:.2f} s", f"{r:.2f}", target,
            verdict(r, 1.10, False) if target != "control" else "-")

# Single stream against wget2.
e, w = stat("small", "engine-single-fast"), stat("small", "wget2")
goal = f"single stream fast read vs wget2, {S}"
if unbuilt_row(goal, ">= 1.20", "downloads"):
    pass
elif e and w:
    r = e["mibs"] / w["mibs"]
    row(goal, f"engine {e['mibs']:.0f} MiB/s, wget2 {w['mibs']:.0f} MiB/s", f"{r:.2f}", ">= 1.20",
        verdict(r, 1.2, True))
else:
    missing(goal, ">= 1.20", "FAILED")

# CPU per GiB against the best peer at the same N.
def cpu_row(goal, engine_label, peer_labels):
    e = stat("small", engine_label)
    peers = [(p, stat("small", p)) for p in peer_labels]
    peers = [(p, s) for p, s in peers if s]
    if unbuilt_row(goal, "<= 1.00", "downloads"):
        return
    if not e or not peers:
        missing(goal, "<= 1.00", "FAILED")
        return
    best = min(peers, key=lambda ps: ps[1]["cpu_gib"])
    r = e["cpu_gib"] / best[1]["cpu_gib"]
    listed = ", ".join(f"{p} {s['cpu_gib']:.2f}" for p, s in peers)
    row(goal, f"engine {e['cpu_gib']:.2f}; {listed}", f"{r:.2f}", "<= 1.00", verdict(r, 1.0, False))
for n in (1, 4, 8, 16):
    peers = ["curl", "wget2"] if n == 1 else [f"aria2c-x{n}", "wget2"]
    cpu_row(f"CPU-s/GiB, N={n}, fast read", f"engine-x{n}-fast", peers)
cpu_row("CPU-s/GiB, single stream, fast read", "engine-single-fast", ["curl", "wget2"])

# Peak memory at 12 threads: 12 x (2 MiB + 256 KiB) + 8 MiB.
limit = 12 * (2 + 0.25) + 8
for label, name in (("engine-x12-fast", "with fast read"), ("engine-x12", "without fast read")):
    goal = f"peak RSS, 12 threads, {name}"
    e = stat("small", label)
    if unbuilt_row(goal, f"<= {limit:.0f} MiB", "downloads"):
        continue
    if not e:
        missing(goal, f"<= {limit:.0f} MiB", "FAILED")
        continue
    r = e["rss"] / limit
    row(goal, f"{e['rss']:.1f} MiB (highest of the rounds)", f"{r:.2f}", f"<= 1.00 ({limit:.0f} MiB)",
        verdict(r, 1.0, False))
    # Above the process's start-up: the same driver on a 4 KiB file.
    base, curl = stat("small", "engine-x12-tiny"), stat("small", "curl-tiny")
    if base:
        grown = e["rss"] - base["rss"]
        r = grown / limit
        figures = f"{grown:.1f} MiB = {e['rss']:.1f} - {base['rss']:.1f} on a 4 KiB file"
        if curl:
            figures += f" (curl on it: {curl['rss']:.1f})"
        row(f"  the same above the driver's start-up", figures, f"{r:.2f}",
            f"<= 1.00 ({limit:.0f} MiB)", verdict(r, 1.0, False))

# The package road.
t = stat("package", "tools")
for label, name, target in (("mode3", "overlapped (mode 3)", 2.5), ("mode0", "serial (mode 0)", 1.5)):
    goal = f"package road, {name} vs tools"
    p = stat("package", label)
    if unbuilt_row(goal, f">= {target:.2f}", "package"):
        continue
    if not p or not t:
        missing(goal, f">= {target:.2f}", "FAILED")
        continue
    r = t["wall"] / p["wall"]
    row(goal, f"tools {t['wall']:.2f} s, manager {p['wall']:.2f} s", f"{r:.2f}", f">= {target:.2f}",
        verdict(r, target, True))
def steps(label):
    s = stat("package", label)
    if not s:
        return "FAILED"
    parts = OrderedDict()
    for extra in s["extras"]:
        for kv in extra.split()[1:]:
            if "=" in kv:
                k, v = kv.split("=")
                parts.setdefault(k, []).append(int(v.rstrip("ms")))
    if not parts:
        return "-"
    return " + ".join(f"{k} {statistics.median(v) / 1000:.2f}" for k, v in parts.items()) + " s"
for label, name in (("tools", "curl + sha256sum + unzip"), ("mode0", "mode 0"), ("mode3", "mode 3")):
    if not unbuilt_row(f"  steps: {name}", "-", "package"):
        row(f"  steps: {name}", steps(label), "-", "-", "-")

# LZMA2.
goal = "LZMA2 streaming decoder vs xz"
x, d = stat("lzma", "xz"), stat("lzma", "decoder")
if unbuilt_row(goal, ">= 1.00", "lzma"):
    pass
elif not x or not d:
    missing(goal, ">= 1.00", "FAILED")
else:
    r = x["wall"] / d["wall"]
    row(goal, f"decoder {d['mibs']:.0f} MiB/s, xz {x['mibs']:.0f} MiB/s", f"{r:.2f}", ">= 1.00",
        verdict(r, 1.0, True))

head = ("goal", "measured (medians)", "ratio", "target", "met")
widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(5)]
def line(r):
    return "  ".join(str(v).ljust(widths[i]) if i != 2 else str(v).rjust(widths[i])
                     for i, v in enumerate(r)).rstrip()
print()
print(f"== {date}, {nproc} CPUs, load average {load_before} before, median of {rounds} round(s) ==")
for key in ("package", "lzma"):
    if key in notes:
        print(f"{key}: {notes[key]}")
print(line(head))
print("  ".join("-" * w for w in widths))
for r in rows:
    print(line(r))
print(f"== {end_date}, load average {load_after} after ==")
print("ratio: download throughput engine / control; linear cost large time / (factor x small time); "
      "CPU engine / best peer; RSS / limit; package road and LZMA2 the peer's time / ours")
print(f"\n{bad} failed or wrong run(s)" if bad else "\nevery run finished and checked out")
for why in sorted(set(unbuilt.values())):
    print(f"not measured: {why}")
sys.exit(1 if bad or unbuilt else 0)
EOF
