#!/usr/bin/env bash
# Download throughput benchmark on loopback: the engine (through its driver
# zz-dle) against curl, wget2 and aria2c on the same files in the same run.
# A private nginx serves files from tmpfs; results land on tmpfs too, so the
# disk is out of the picture. Not part of CI. See bench/README.md.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/download.sh [options]
  --quick              small files and short caps (a try-out in about two minutes)
  --rounds N           run every case N times, the order reversed in every other round (default 1)
  --cases LIST         comma-separated: unlimited,limited,controller (default all)
  --threads "A B C"    connection counts of the segmented clients (default "1 4 12")
  --driver PATH        the zz-dle driver (default: built from this tree in build/bench)
  --baseline PATH      a second zz-dle (e.g. built from an older commit): its engine runs are
                       interleaved with the driver's, labelled engine-base-*
  --segment-size B     segment size handed to the engine (default: the engine's)
  --no-engine          peers only
  --no-install         do not run scripts/deps.sh --bench
  --keep               keep the work folder (files, logs, raw results)
  -h, --help
EOF
}

QUICK=0
ROUNDS=1
CASES="unlimited,limited,controller"
THREADS="1 4 12"
DRIVER=""
BASELINE=""
SEGMENT_SIZE=""
ENGINE=1
INSTALL=1
KEEP=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) QUICK=1 ;;
    --rounds) ROUNDS="$2"; shift ;;
    --cases) CASES="$2"; shift ;;
    --threads) THREADS="$2"; shift ;;
    --driver) DRIVER="$2"; shift ;;
    --baseline) BASELINE="$2"; shift ;;
    --segment-size) SEGMENT_SIZE="$2"; shift ;;
    --no-engine) ENGINE=0 ;;
    --no-install) INSTALL=0 ;;
    --keep) KEEP=1 ;;
    -h|--help) usage; exit 0 ;;
    *) echo "unknown option: $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
case "$ROUNDS" in ''|*[!0-9]*|0) echo "--rounds needs a positive number" >&2; exit 2 ;; esac
for n in $THREADS; do
  case "$n" in ''|*[!0-9]*|0) echo "--threads needs positive numbers" >&2; exit 2 ;; esac
done

SRC=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=bench/common.sh
. "$SRC/bench/common.sh"
MiB=$((1024 * 1024))
if [ "$QUICK" -eq 1 ]; then
  UNLIMITED_MIB=128; LIMITED_MIB=32; CONTROLLER_MIB=128; CONTROLLER_CAP=60; CASE_CAP=120
else
  UNLIMITED_MIB=1024; LIMITED_MIB=256; CONTROLLER_MIB=2048; CONTROLLER_CAP=300; CASE_CAP=900
fi

# ---- packages and the driver ----
if [ "$INSTALL" -eq 1 ]; then bash "$SRC/scripts/deps.sh" --bench; fi
bench_require nginx curl wget2 aria2c sha256sum python3 timeout
NGINX=$(command -v nginx)

if [ "$ENGINE" -eq 1 ] && [ -z "$DRIVER" ]; then
  if [ -f "$SRC/download/tools/CMakeLists.txt" ]; then
    echo "building zz-dle (Release) in build/bench ..."
    bench_build zz-dle
    DRIVER="$SRC/build/bench/download/tools/zz-dle"
  else
    echo "engine cases skipped: this tree has no download/tools (zz-dle); peers only"
    ENGINE=0
  fi
fi
if [ "$ENGINE" -eq 1 ] && [ ! -x "$DRIVER" ]; then
  echo "no driver at $DRIVER" >&2
  exit 1
fi
if [ -n "$BASELINE" ] && { [ "$ENGINE" -eq 0 ] || [ ! -x "$BASELINE" ]; }; then
  echo "--baseline needs the engine runs and an executable driver: $BASELINE" >&2
  exit 1
fi

# ---- work folder on tmpfs, cleaned up on every exit ----
bench_work_folder zzbench

make_file() {  # name MiB
  head -c $(($2 * MiB)) /dev/urandom >"$WORK/www/$1"
  chmod 644 "$WORK/www/$1"
  sha256sum "$WORK/www/$1" | cut -d' ' -f1 >"$WORK/www/$1.sha256"
}

selected() { case ",$CASES," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }

echo "making test files in $WORK/www ..."
selected unlimited && make_file unlimited.bin "$UNLIMITED_MIB"
selected limited && make_file limited.bin "$LIMITED_MIB"
selected controller && make_file controller.bin "$CONTROLLER_MIB"

# ---- nginx on 127.0.0.1 with a private configuration ----
# shellcheck source=bench/nginx.sh
. "$SRC/bench/nginx.sh"
start_nginx /unlimited/

# ---- per-connection rate limits: bench/shaper.py in front of nginx ----
# nginx's limit_rate is per request and lets the first second's worth of each
# request through at once, so a client making a request per segment would not
# be held to the rate at all. The shaper holds every connection to the rate
# whatever it carries (see bench/shaper.py).
start_shaper() {  # rate -> sets SHAPED_PORT
  local file="$WORK/shaper-$1.port"
  python3 "$SRC/bench/shaper.py" 0 "$PORT" "$1" --port-file "$file" \
    2>>"$N/logs/shaper.log" &
  SHAPER_PIDS="$SHAPER_PIDS $!"
  for _ in $(seq 1 200); do
    [ -s "$file" ] && break
    sleep 0.05
  done
  [ -s "$file" ] || { echo "the $1 shaper did not start" >&2; cat "$N/logs/shaper.log" >&2; exit 1; }
  SHAPED_PORT=$(cat "$file")
}
LIMIT10_PORT=""
LIMIT2_PORT=""
if selected limited; then start_shaper 10m; LIMIT10_PORT=$SHAPED_PORT; fi
if selected controller; then start_shaper 2m; LIMIT2_PORT=$SHAPED_PORT; fi
[ -z "$SHAPER_PIDS" ] || echo "shapers: 10m on ${LIMIT10_PORT:--}, 2m on ${LIMIT2_PORT:--} (per connection)"

RESULTS="$WORK/results.tsv"
: >"$RESULTS"
ACCESS="$N/logs/access.log"

# ---- one measured run ----
# run_one GROUP LABEL CONNS FILE PATHPREFIX CAP KIND [engine args...]
run_one() {
  local group=$1 label=$2 conns=$3 file=$4 prefix=$5 cap=$6 kind=$7
  shift 7
  local port=$PORT
  case "$prefix" in
    limit10) port=$LIMIT10_PORT ;;
    limit2) port=$LIMIT2_PORT ;;
  esac
  local url="http://127.0.0.1:$port/unlimited/$file"
  local out="$WORK/out/$file"
  local expected size
  expected=$(cat "$WORK/www/$file.sha256")
  size=$(stat -c %s "$WORK/www/$file")
  rm -f "$WORK/out/"*
  local -a cmd
  case "$kind" in
    curl) cmd=(curl -sS --fail -o "$out" "$url") ;;
    wget2)
      cmd=(wget2 -q --no-robots -O "$out" "$url") ;;
    aria2c)
      cmd=(aria2c -q -x "$conns" -s "$conns" -k 1M --file-allocation=trunc
           --allow-overwrite=true --auto-file-renaming=false --summary-interval=0
           -d "$WORK/out" -o "$file" "$url") ;;
    engine|engine-base)
      local driver=$DRIVER
      [ "$kind" = engine-base ] && driver=$BASELINE
      cmd=("$driver" --url "$url" --out "$out" --threads "$conns" "$@")
      if [ -n "$SEGMENT_SIZE" ]; then cmd+=(--segment-size "$SEGMENT_SIZE"); fi ;;
  esac
  local before
  before=$(wc -l <"$ACCESS")
  bench_measure "$cap" "${cmd[@]}"
  local rc=$M_RC user=$M_USER sys=$M_SYS rss=$M_RSS
  local got="" bytes=0
  if [ -f "$out" ]; then
    bytes=$(stat -c %s "$out")
    got=$(sha256sum "$out" | cut -d' ' -f1)
  fi
  local sha=bad
  [ "$got" = "$expected" ] && sha=ok
  # Requests and distinct connections nginx saw for this run.
  local reqs conns_seen
  reqs=$(tail -n +"$((before + 1))" "$ACCESS" | wc -l)
  conns_seen=$(tail -n +"$((before + 1))" "$ACCESS" | cut -d' ' -f1 | sort -u | wc -l)
  local extra="-"
  if [ "$kind" = engine ] || [ "$kind" = engine-base ]; then
    local result maxActive trail
    result=$(grep '^result ' "$WORK/stdout.txt" | tail -n 1 || true)
    maxActive=$(sed -n 's/^result .* threads-max \([0-9]*\).*/\1/p' <<<"$result")
    # Active threads after each controller event: "6@1 7@9 ..." (event number).
    trail=$(awk '$1 == "adaptive" { n++; if ($2 != last) { printf "%s%s@%d", sep, $2, n; sep = " "; last = $2 } }' \
      "$WORK/stdout.txt")
    extra="threads-max=${maxActive:-?}"
    [ -n "$trail" ] && extra="$extra active:[$trail]"
    [ -n "$result" ] || extra="$extra no-result-line"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
    "$group" "$label" "$conns" "$size" "$M_NS" "$user" "$sys" "$rss" "$rc" "$sha" \
    "$reqs" "$conns_seen" "$bytes" "$extra" >>"$RESULTS"
  printf '  %-28s %6.1f s  rc=%s sha256=%s\n' "$label" "$(bench_seconds "$M_NS")" "$rc" "$sha"
  if [ "$rc" -ne 0 ] || [ "$sha" != ok ]; then
    sed 's/^/    | /' "$WORK/stderr.txt" | tail -n 5
    grep '^result ' "$WORK/stdout.txt" | sed 's/^/    | /' || true
  fi
  rm -f "$WORK/out/"*
}

# The clients of a group, one per line: LABEL CONNS KIND [engine args...]
clients() {  # group
  local group=$1 n
  echo "curl 1 curl"
  # wget2 (1.99) fetches the chunks of --chunk-size over one connection per
  # host, so more threads add no connection: it runs as a single stream.
  echo "wget2 1 wget2"
  for n in $THREADS; do echo "aria2c-x$n $n aria2c"; done
  [ "$ENGINE" -eq 1 ] || return 0
  # The baseline's run of a setting follows the driver's.
  engine_line() {  # label conns args...
    local label=$1 conns=$2
    shift 2
    echo "$label $conns engine $*"
    [ -z "$BASELINE" ] || echo "${label/engine-/engine-base-} $conns engine-base $*"
  }
  engine_line engine-single-fast 1 --single-stream --fast-read --adaptive off
  [ "$group" = unlimited ] && engine_line engine-single 1 --single-stream --adaptive off
  for n in $THREADS; do engine_line "engine-seg-fast-x$n" "$n" --fast-read --adaptive off; done
  for n in $THREADS; do engine_line "engine-seg-x$n" "$n" --adaptive off; done
}

run_group() {  # group file prefix round
  local group=$1 file=$2 prefix=$3 round=$4
  local -a lines
  mapfile -t lines < <(clients "$group")
  if [ $((round % 2)) -eq 0 ]; then
    local -a reversed=()
    for ((i = ${#lines[@]} - 1; i >= 0; i--)); do reversed+=("${lines[$i]}"); done
    lines=("${reversed[@]}")
  fi
  local line
  for line in "${lines[@]}"; do
    # shellcheck disable=SC2086
    set -- $line
    local label=$1 conns=$2 kind=$3
    shift 3
    run_one "$group" "$label" "$conns" "$file" "$prefix" "$CASE_CAP" "$kind" "$@"
  done
}

for round in $(seq 1 "$ROUNDS"); do
  if selected unlimited; then
    echo "round $round: unlimited, $UNLIMITED_MIB MiB"
    run_group unlimited unlimited.bin unlimited "$round"
  fi
  if selected limited; then
    echo "round $round: 10 MiB/s per connection, $LIMITED_MIB MiB"
    run_group limited limited.bin limit10 "$round"
  fi
done
if selected controller; then
  echo "controller: 2 MiB/s per connection, $CONTROLLER_MIB MiB, cap ${CONTROLLER_CAP}s"
  run_one controller aria2c-x12 12 controller.bin limit2 "$CONTROLLER_CAP" aria2c
  if [ "$ENGINE" -eq 1 ]; then
    run_one controller engine-adaptive-x12 12 controller.bin limit2 "$CONTROLLER_CAP" engine \
      --adaptive on --trace-adaptive
    if [ -n "$BASELINE" ]; then
      run_one controller engine-base-adaptive-x12 12 controller.bin limit2 "$CONTROLLER_CAP" \
        engine-base --adaptive on --trace-adaptive
    fi
  fi
fi

python3 - "$RESULTS" "$ROUNDS" <<'EOF'
import sys
from collections import OrderedDict

path, rounds = sys.argv[1], int(sys.argv[2])
GiB = 1024 ** 3
MiB = 1024 ** 2
runs = OrderedDict()
for line in open(path):
    f = line.rstrip("\n").split("\t")
    if len(f) < 14:
        continue
    group, label, conns, size, wall_ns, user, sys_, rss, rc, sha, reqs, seen, got, extra = f[:14]
    runs.setdefault((group, label), []).append(dict(
        conns=int(conns), size=int(size), wall=int(wall_ns) / 1e9, cpu=float(user) + float(sys_),
        rss=int(rss), ok=(rc == "0" and sha == "ok"), rc=rc, sha=sha, reqs=int(reqs),
        seen=int(seen), extra=extra))

def summary(rs):
    good = [r for r in rs if r["ok"]]
    if not good:
        return None
    walls = sorted(r["wall"] for r in good)
    wall = walls[len(walls) // 2]  # median
    size = good[0]["size"]
    return dict(conns=good[0]["conns"], mibs=size / MiB / wall,
                cpu_gib=sum(r["cpu"] for r in good) / len(good) / (size / GiB),
                rss=max(r["rss"] for r in good) / 1024, reqs=good[-1]["reqs"],
                seen=good[-1]["seen"], extra=good[-1]["extra"], failed=len(rs) - len(good))

titles = {"unlimited": "no rate limit", "limited": "10 MiB/s per connection (shaper)",
          "controller": "2 MiB/s per connection (shaper), adaptive control"}
groups = OrderedDict()
for (group, label), rs in runs.items():
    groups.setdefault(group, OrderedDict())[label] = (summary(rs), rs)

bad = 0
for group, clients in groups.items():
    size = next(iter(clients.values()))[1][0]["size"]
    print(f"\n== {group}: {size // MiB} MiB, {titles.get(group, '')}, median of {rounds} round(s) ==")
    peers = {l: s for l, (s, _) in clients.items() if s and not l.startswith("engine")}
    best_peer = max(peers.items(), key=lambda kv: kv[1]["mibs"], default=None)
    own_one = {}
    for label, (s, _) in clients.items():
        if s and s["conns"] == 1:
            own_one[label.rsplit("-x", 1)[0]] = s["mibs"]
    print(f"{'client':<22}{'conns':>6}{'MiB/s':>10}{'CPU s/GiB':>11}{'peak RSS MiB':>14}"
          f"{'vs best peer':>14}{'vs peer@N':>11}{'vs own x1':>11}{'reqs/conns':>12}  sha256  notes")
    for label, (s, rs) in clients.items():
        if s is None:
            r = rs[-1]
            capped = all(x["rc"] == "124" for x in rs)
            if not capped:
                bad += len(rs)
            word = "CAPPED" if capped else "FAILED"
            print(f"{label:<22}{r['conns']:>6}{word:>10}  rc={r['rc']} sha256={r['sha']} {r['extra']}")
            continue
        bad += s["failed"]
        vs_best = vs_n = "-"
        if label.startswith("engine") and best_peer:
            vs_best = f"{s['mibs'] / best_peer[1]['mibs']:.2f}"
            same = [p["mibs"] for p in peers.values() if p["conns"] == s["conns"]]
            if same:
                vs_n = f"{s['mibs'] / max(same):.2f}"
        base = own_one.get(label.rsplit("-x", 1)[0])
        vs_own = f"{s['mibs'] / base:.2f}" if base and s["conns"] > 1 else "-"
        notes = s["extra"] if s["extra"] != "-" else ""
        if s["failed"]:
            notes += f" ({s['failed']} failed round(s))"
        print(f"{label:<22}{s['conns']:>6}{s['mibs']:>10.1f}{s['cpu_gib']:>11.2f}{s['rss']:>14.1f}"
              f"{vs_best:>14}{vs_n:>11}{vs_own:>11}{str(s['reqs']) + '/' + str(s['seen']):>12}  "
              f"{'ok':<6}  {notes}")
    if best_peer:
        print(f"best peer: {best_peer[0]} at {best_peer[1]['mibs']:.1f} MiB/s")
print(f"\n{bad} failed or wrong run(s)" if bad else "\nevery result matched its SHA-256")
sys.exit(1 if bad else 0)
EOF
