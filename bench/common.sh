# shellcheck shell=bash disable=SC2034
# (the M_* figures and CMD are set for the caller)
# Sourced by the benchmarks: what bench/download.sh, bench/package.sh and
# bench/all.sh share. Needs SRC (the source tree) and, for the runs, WORK (the
# work folder on tmpfs).

# The Release tree build/bench, compiled as unity builds over precompiled
# headers as it always was (a plain cmake build compiles file by file), so that
# its figures stay comparable with the earlier ones.
BENCH_CMAKE_FLAGS=(-DCMAKE_BUILD_TYPE=Release -DZZ_UNITY_BUILD=ON -DZZ_PRECOMPILED_HEADERS=ON)

# bench_build TARGET... builds the targets in the Release tree build/bench.
bench_build() {
  cmake -S "$SRC" -B "$SRC/build/bench" "${BENCH_CMAKE_FLAGS[@]}" >/dev/null
  cmake --build "$SRC/build/bench" -j3 --target "$@" >/dev/null
}

# bench_build_each TARGET... builds each target on its own in build/bench, its
# output in build/bench/build-TARGET.log, so one that fails keeps none of the
# others from being built. Sets NOT_BUILT[TARGET] (an associative array the
# caller declares) to why a target is missing.
bench_build_each() {
  local target log="$SRC/build/bench/configure.log"
  mkdir -p "$SRC/build/bench"
  if ! cmake -S "$SRC" -B "$SRC/build/bench" "${BENCH_CMAKE_FLAGS[@]}" >"$log" 2>&1; then
    for target in "$@"; do NOT_BUILT[$target]="not built: cmake failed (build/bench/configure.log)"; done
    return 0
  fi
  for target in "$@"; do
    log="$SRC/build/bench/build-$target.log"
    if ! cmake --build "$SRC/build/bench" -j3 --target "$target" >"$log" 2>&1; then
      NOT_BUILT[$target]="not built: $target failed to build (build/bench/build-$target.log)"
    fi
  done
}

# bench_require TOOL... fails with the hint to install the bench packages.
bench_require() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/deps.sh --bench)" >&2; exit 1; }
  done
  [ -x /usr/bin/time ] || { echo "missing /usr/bin/time (run scripts/deps.sh --bench)" >&2; exit 1; }
}

# bench_measure CAP CMD... runs CMD under `timeout CAP` and /usr/bin/time, its
# stdout and stderr in $WORK/stdout.txt and $WORK/stderr.txt, HOME and the
# product's root in the work folder. Sets M_NS (wall time of the whole process,
# ns), M_USER and M_SYS (CPU seconds), M_RSS (peak RSS, KiB) and M_RC.
bench_measure() {
  local cap=$1
  shift
  local t0 t1
  t0=$(date +%s%N)
  set +e
  HOME="$WORK/home" ZADARIZIZO_ROOT="$WORK/root" timeout "$cap" \
    /usr/bin/time -f '%U %S %M' -o "$WORK/time.txt" "$@" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt"
  M_RC=$?
  set -e
  t1=$(date +%s%N)
  M_NS=$((t1 - t0))
  read -r M_USER M_SYS M_RSS < <(tail -n 1 "$WORK/time.txt" 2>/dev/null | grep -E '^[0-9.]+ [0-9.]+ [0-9]+$' || echo "0 0 0")
}

# bench_seconds NS prints NS as seconds.
bench_seconds() { awk -v ns="$1" 'BEGIN { printf "%.2f", ns / 1e9 }'; }

# bench_round_order ROUND reads lines on stdin and prints them, reversed in
# every even round, so that drift in the machine's load hits every client alike.
bench_round_order() {
  if [ $(($1 % 2)) -eq 0 ]; then tac; else cat; fi
}

# make_package_zip PATH MIB: the benchmark's package, a deflated tree of MIB
# MiB of text-like and incompressible files in 8 folders plus a symbolic link;
# the same seed every run.
make_package_zip() {
  python3 - "$1" "$2" <<'EOF'
import random, stat, sys, zipfile

path, total = sys.argv[1], int(sys.argv[2]) << 20
rng = random.Random(23)
# Text-like data (sources, resources, scripts): words of a small vocabulary,
# which deflate to about a third; the rest is incompressible (media, archives).
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(2, 12)))
         for _ in range(3000)]
corpus = (" ".join(rng.choices(words, k=1 << 20)) + "\n").encode()
folders = ["app/bin", "app/lib", "app/lib/plugins", "app/share/icons", "app/share/locale",
           "app/share/docs", "app/resources/ui", "app/resources/media"]
written = 0
count = 0
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for folder in folders:
        info = zipfile.ZipInfo(folder + "/")
        info.external_attr = (stat.S_IFDIR | 0o755) << 16
        z.writestr(info, b"")
    while written < total:
        roll = rng.random()
        if roll < 0.70:
            size = rng.randint(1 << 10, 64 << 10)
        elif roll < 0.95:
            size = rng.randint(64 << 10, 2 << 20)
        else:
            size = rng.randint(2 << 20, 24 << 20)
        size = min(size, total - written)
        if rng.random() < 0.5:
            start = rng.randrange(len(corpus))
            data = (corpus[start:] + corpus)[:size]
            while len(data) < size:
                data += corpus[: size - len(data)]
        else:
            data = rng.randbytes(size)
        info = zipfile.ZipInfo(f"{rng.choice(folders)}/file{count:05d}.dat", (2024, 1, 1, 0, 0, 0))
        info.external_attr = (stat.S_IFREG | (0o755 if count % 10 == 0 else 0o644)) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, data)
        written += size
        count += 1
    link = zipfile.ZipInfo("app/lib/current", (2024, 1, 1, 0, 0, 0))
    link.external_attr = (stat.S_IFLNK | 0o777) << 16
    link.create_system = 3
    z.writestr(link, b"plugins")
print(f"{count} files, {written >> 20} MiB unpacked")
EOF
}

# tree_digest FOLDER prints one SHA-256 over the tree's paths, file contents
# and link targets.
tree_digest() {
  python3 - "$1" <<'EOF'
import hashlib, os, sys
root = sys.argv[1]
total = hashlib.sha256()
for folder, dirs, files in os.walk(root):
    dirs.sort()
    for name in sorted(files + [d for d in dirs if os.path.islink(os.path.join(folder, d))]):
        path = os.path.join(folder, name)
        rel = os.path.relpath(path, root)
        if os.path.islink(path):
            total.update(b"L" + rel.encode() + b"\0" + os.readlink(path).encode() + b"\0")
        else:
            h = hashlib.sha256()
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    h.update(block)
            total.update(b"F" + rel.encode() + b"\0" + h.digest())
print(total.hexdigest())
EOF
}

# package_layout ZIP SEGMENT_SIZE: packages p0 (with an "extract" action, for
# mode 0) and p3 (without, for mode 3's overlapped extraction) of the same
# asset under $WORK/www, and $WORK/manifest-p3.xml. Needs PACKAGER.
package_layout() {
  "$PACKAGER" --asset "$1" --out "$WORK/www/p0" --type ZIP --extract \
    --segment-size "$2" >/dev/null
  "$PACKAGER" --asset "$1" --out "$WORK/www/p3" --type ZIP \
    --segment-size "$2" >/dev/null
  ln -f "$WORK/www/p0/app.zip" "$WORK/www/p3/app.zip"
  cp "$WORK/www/p3/manifest.xml" "$WORK/manifest-p3.xml"
  chmod -R a+rX "$WORK/www"
}

# package_command KIND OUT BASE ZIP_SHA [driver args...]: sets CMD to the
# package road's client KIND (tools, mode0, mode3) unpacking into OUT, the
# packages served under BASE. The tools run as one shell, so that its CPU and
# memory cover all three, and print each step's wall time. Needs DRIVER.
package_command() {
  local kind=$1 out=$2 base=$3 sha=$4
  shift 4
  case "$kind" in
    tools)
      CMD=(bash -c '
        set -e
        t0=$(date +%s%N)
        curl -sS --fail -o "$1/app.zip" "$2"
        t1=$(date +%s%N)
        echo "$3  $1/app.zip" | sha256sum -c --quiet -
        t2=$(date +%s%N)
        unzip -q "$1/app.zip" -d "$4"
        t3=$(date +%s%N)
        echo "steps curl=$(((t1 - t0) / 1000000))ms sha256sum=$(((t2 - t1) / 1000000))ms unzip=$(((t3 - t2) / 1000000))ms"
      ' tools "$(dirname "$out")" "$base/p0/app.zip" "$sha" "$out") ;;
    mode0)
      CMD=("$DRIVER" --mode 0 --manifest-url "$base/p0/manifest.xml" --out "$out" "$@") ;;
    mode3)
      CMD=("$DRIVER" --mode 3 --manifest-url "$base/p3/manifest.xml"
           --manifest-file "$WORK/manifest-p3.xml" --work "$(dirname "$out")/dl" --out "$out" "$@") ;;
  esac
}

# bench_work_folder NAME: a private folder on tmpfs in WORK (www/, out/,
# nginx's folders, home/, root/), removed at exit unless KEEP is 1; nginx
# (NGINX_PID) and any relay (SHAPER_PIDS) are stopped first.
bench_work_folder() {
  WORK=$(mktemp -d "/dev/shm/$1.XXXXXX")
  NGINX_PID=""
  SHAPER_PIDS=""
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
  mkdir -p "$WORK"/{www,out,nginx/logs,nginx/tmp,home,root}
  # nginx workers run as an unprivileged user when started by root.
  chmod 755 "$WORK" "$WORK/www"
}
bench_cleanup() {
  local pid
  for pid in $SHAPER_PIDS $NGINX_PID; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if [ "$KEEP" -eq 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
