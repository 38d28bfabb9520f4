#!/usr/bin/env bash
# The installer's main job against the local testbed, inside a private root
# folder, started as root.
#
#   sudo bash scripts/demo.sh            the windowed online install
#   sudo bash scripts/demo.sh --silent   the silent offline install
#   sudo bash scripts/demo.sh --offline  the windowed offline install, the child through the daemon
#   sudo bash scripts/demo.sh --fault package=500   one service misbehaves (repeatable,
#        windowed only; the faults: README.md, "What the demo does", or an unknown one's error)
#   sudo bash scripts/demo.sh --proxy URL [--proxy-credentials FILE [--proxy-dialog]]
#        the window's proxy for every service (windowed only); FILE (mode 0600, first line
#        "user:password") gives the window's proxy setting its credentials, or, with
#        --proxy-dialog, the page driver types them into the installer's proxy dialog
#   sudo bash scripts/demo.sh --proxy URL --https-proxy URL2 [--https-proxy-credentials FILE2
#        [--https-proxy-dialog]]   https_proxy names URL2 (its own pair), http_proxy URL
#        URL or URL2 http://testbed, socks5://testbed or socks5h://testbed: the testbed's
#        http or SOCKS proxy on loopback, started by the demo, asking for the pair of the
#        option's FILE (none without one)
#   sudo bash scripts/demo.sh --tls      every stand-in service over TLS (https:// addresses)
#   bash scripts/demo.sh --help          this text
#   sudo ZZ_JOBS=3 bash scripts/demo.sh  limit the parallel build jobs
#
# Both build what they need (build/demo, no sanitizers), make a private root
# (<root>: a system version, a trust store that knows the test CA, the
# desktop-common setup tool of an earlier install) and start every stand-in
# service on loopback (testbed/tools/StandInsMain.cpp, zz-standins); the
# installer learns their addresses only through its deployment settings (the
# settings file the stand-ins write).
#
# The windowed online install: the disk image holds the installer alone
# (zz-make-layout --online), attached under <root>/Volumes by the user who
# runs the window. The privileged
# helper daemon runs as root on a socket inside the root, with the settings
# file as its root-owned configuration (every caller of the window's account
# allowed: the socket and the configuration exist only inside the root). The
# installer's window runs as the invoking user ($SUDO_USER), else as the
# demo's own system account (zz-demo: no login shell, no home, made on the
# first such run), never as root, nor as an account such as nobody whose
# other processes the allow-all daemon would then serve too: it signs
# in at the identity stand-in (the sign-in library tells its helper
# application, which an earlier install left in the desktop-common folder, who
# signed in and keeps its stored items through it, as the machine's routing
# setting asks), the elevated child (started through the daemon)
# fetches the applications XML and the bootstrap package, validates, loads
# and runs the product-install library, which installs the desktop
# application; the desktop application's apps logic (the desktop-service
# stand-in) installs the requested product, and the window shows progress,
# completion and the launch, with the survey and the onboarding cards of the
# content stand-in under the progress; once it has ended, its copy (the unmount
# helper) detaches the image and deletes it. With a display that user can reach
# ($DISPLAY), a person clicks through the window; otherwise Xvfb runs as that
# user and zz-page-driver drives the page through the test hook library (asked
# for with --test=), pressing the sign-in page's button, answering the
# survey, saving a picture of each screen as the user sees it.
#
# The silent offline install: the offline layout (Install.app,
# packages/ApplicationInfo.xml, the signed stand-in product-install library,
# two products with their driver files) in a disk image whose embedded product
# details make the run a desktop-application-only one, attached under
# <root>/Volumes, and `Install --mode=silent` run from there as root.
#
# The windowed offline install (--offline): the windowed run with that
# offline layout in its image (the installer signed): the daemon copies the
# layout's library and its signature beside root's copy of the installer,
# where the elevated child checks and loads it; nothing is downloaded.
#
# Both end with one summary, also when Ctrl-C stops the run midway (the
# installer is stopped first): the exit code, what was installed, the run's
# states (the windowed run: whether its copy detached and deleted the image),
# the helper application's commands (windowed), what each stand-in received,
# where the root, the logs and the pictures are, and what the run left behind
# (zz-leftovers: the run's semaphore sets, FIFOs, sockets nothing listens on,
# processes, folders in <root>/tmp). Every process the demo starts is ended by
# its process id; the semaphore sets that a process of the run, killed
# outright while it used them, leaves are removed (on Ctrl-C too). Nothing
# outside the private root changes, but for the demo's account (above). The root stays
# for inspection. Exit status: the installer's.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)

demo_usage() {
  sed -n '2,22p' "$SRC/scripts/demo.sh" | sed 's/^# \{0,1\}//'
}

ARGS=("$@")
MODE=windowed
# The windowed run's image: the installer alone (online) or the offline layout.
LAYOUT=online
FAULTS=()
# The window's proxy (--proxy), the file of its user and password, and
# whether the page driver types them into the dialog instead of the setting
# carrying them.
PROXY=""
PROXY_CREDENTIALS=""
PROXY_DIALOG=0
# The same for https_proxy when it names a proxy of its own (--https-proxy).
HTTPS_PROXY_URL=""
HTTPS_PROXY_CREDENTIALS=""
HTTPS_PROXY_DIALOG=0
# Every stand-in over TLS (--tls).
TLS=0
# A usage error names what was wrong, then shows the usage.
demo_usage_error() {
  echo "demo.sh: $*" >&2
  demo_usage >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case "$1" in
    --silent) MODE=silent ;;
    --offline) MODE=windowed; LAYOUT=offline ;;
    --fault)
      [ $# -ge 2 ] || demo_usage_error "--fault needs a fault (such as package=500)"
      FAULTS+=(--fault "$2")
      shift ;;
    --proxy)
      [ $# -ge 2 ] || demo_usage_error "--proxy needs a URL (scheme://host[:port])"
      PROXY=$2
      shift ;;
    --proxy-credentials)
      [ $# -ge 2 ] || demo_usage_error "--proxy-credentials needs a FILE"
      PROXY_CREDENTIALS=$2
      shift ;;
    --proxy-dialog) PROXY_DIALOG=1 ;;
    --https-proxy)
      [ $# -ge 2 ] || demo_usage_error "--https-proxy needs a URL (scheme://host[:port])"
      HTTPS_PROXY_URL=$2
      shift ;;
    --https-proxy-credentials)
      [ $# -ge 2 ] || demo_usage_error "--https-proxy-credentials needs a FILE"
      HTTPS_PROXY_CREDENTIALS=$2
      shift ;;
    --https-proxy-dialog) HTTPS_PROXY_DIALOG=1 ;;
    --tls) TLS=1 ;;
    --help | -h) demo_usage; exit 0 ;;
    *) demo_usage_error "unknown option '$1'" ;;
  esac
  shift
done

if [ "$MODE" = silent ] && [ ${#FAULTS[@]} -gt 0 ]; then
  echo "--fault does not apply to --silent: the silent offline install downloads no package" \
       "and signs nobody in (the faults are the windowed run's)." >&2
  exit 2
fi

if [ -n "$PROXY$PROXY_CREDENTIALS" ] || [ "$PROXY_DIALOG" = 1 ]; then
  # Named as given: the options of the command line that do not fit.
  given=()
  [ -z "$PROXY" ] || given+=(--proxy)
  [ -z "$PROXY_CREDENTIALS" ] || given+=(--proxy-credentials)
  [ "$PROXY_DIALOG" = 0 ] || given+=(--proxy-dialog)
  does=does; goes=goes
  if [ ${#given[@]} -gt 1 ]; then does=do; goes=go; fi
  if [ "$MODE" = silent ]; then
    echo "${given[*]} $does not apply to --silent: the proxy options are the windowed run's." >&2
    exit 2
  fi
  if [ -z "$PROXY" ]; then
    echo "${given[*]} $goes with --proxy URL, which was not given." >&2
    exit 2
  fi
  unset given does goes
  # scheme://host:port alone: the credentials come from the file, never from
  # a command line.
  # One proxy's options: the option's name, its URL, its file, its dialog.
  demo_check_proxy() {
    local option=$1 url=$2 file=$3 dialog=$4 line
    if ! [[ "$url" =~ ^(https?|socks5h?)://(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+)(:[0-9]{1,5})?/?$ ]]; then
      echo "--$option takes scheme://host[:port] (http, https, socks5, socks5h), without a user or" \
           "password: those go in the file of --$option-credentials." >&2
      exit 2
    fi
    if [ "$dialog" = 1 ] && [ -z "$file" ]; then
      echo "--$option-dialog needs --$option-credentials: the page driver types what that file holds." >&2
      exit 2
    fi
    if [ -n "$file" ]; then
      if [ ! -f "$file" ] || [ -L "$file" ] ||
         [ "$(( 8#$(stat -c %a "$file") & 8#077 ))" != 0 ]; then
        echo "--$option-credentials: $file must be a regular file that only its owner" \
             "may read (chmod 600)." >&2
        exit 2
      fi
      IFS= read -r line <"$file" || true
      if [[ "$line" != ?*:* ]]; then
        echo "--$option-credentials: the first line of $file is not user:password." >&2
        exit 2
      fi
    fi
  }
  demo_check_proxy proxy "$PROXY" "$PROXY_CREDENTIALS" "$PROXY_DIALOG"
fi
if [ -n "$HTTPS_PROXY_URL$HTTPS_PROXY_CREDENTIALS" ] || [ "$HTTPS_PROXY_DIALOG" = 1 ]; then
  if [ "$MODE" = silent ] || [ -z "$PROXY" ] || [ -z "$HTTPS_PROXY_URL" ]; then
    echo "the --https-proxy options go with --proxy URL and --https-proxy URL2, in a windowed run." >&2
    exit 2
  fi
  if [ "$PROXY_DIALOG" = 1 ] && [ "$HTTPS_PROXY_DIALOG" = 1 ]; then
    echo "--proxy-dialog and --https-proxy-dialog: the page driver types one pair; give one of them." >&2
    exit 2
  fi
  demo_check_proxy https-proxy "$HTTPS_PROXY_URL" "$HTTPS_PROXY_CREDENTIALS" "$HTTPS_PROXY_DIALOG"
fi
# A proxy named with the host "testbed" is the testbed's own, started beside
# the stand-in services (zz-standins): "http" its forward proxy, "socks" its
# SOCKS proxy; each asks for the pair of its option's file, if one is given.
testbed_proxy_kind() {
  case "${1%/}" in
    http://testbed) echo http ;;
    socks5://testbed | socks5h://testbed) echo socks ;;
    *) echo "" ;;
  esac
}
PROXY_KIND=$(testbed_proxy_kind "$PROXY")
HTTPS_PROXY_KIND=$(testbed_proxy_kind "$HTTPS_PROXY_URL")
if [ -n "$PROXY_KIND" ] && [ "$PROXY_KIND" = "$HTTPS_PROXY_KIND" ]; then
  echo "--proxy and --https-proxy name the same proxy of the testbed; name it with --proxy alone." >&2
  exit 2
fi

if [ "$(id -u)" != 0 ]; then
  again=""
  [ ${#ARGS[@]} -eq 0 ] || printf -v again ' %q' "${ARGS[@]}"
  jobs=""
  [ -z "${ZZ_JOBS:-}" ] || printf -v jobs 'ZZ_JOBS=%q ' "$ZZ_JOBS"
  echo "The demo installs with administrator rights: run it as root (sudo ${jobs}bash $0$again)." >&2
  exit 1
fi

bash scripts/deps.sh

BUILD="$SRC/build/demo"
JOBS=${ZZ_JOBS:-$(nproc)}
TARGETS=(zz_install zz-make-layout zz-hdiutil zz_stand_in_rez_signed zz_stand_in_setup_signed
         zz_testbed_ca zz-standins)
if [ "$MODE" = windowed ]; then
  TARGETS+=(zz-helper-daemon zz-page-driver zz_html_view_tester zz-sign zz_stand_in_install_helper
            zz_stand_in_vevira_signed zz_stand_in_desktop_service zz_testbed_ruvodiu_helper)
fi
echo "== Building the installer and the testbed (build/demo)"
# Unity build and precompiled headers: the quicker build (a plain cmake build
# compiles file by file).
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
      -DZZ_UNITY_BUILD=ON -DZZ_PRECOMPILED_HEADERS=ON >/dev/null
# A first build takes many minutes (far more on a busy machine): each step
# that compiles or links is shown as it starts, with the build's progress;
# a build with nothing to do shows nothing. The whole output is kept in
# $BUILD/demo-build.log, and shown in full when the build fails.
demo_build() {
  local status
  set +e
  cmake --build "$BUILD" -j"$JOBS" --target "$@" 2>&1 | tee "$BUILD/demo-build.log" |
    grep --line-buffered -E '^\[ *[0-9]+(%|/[0-9]+)\] (Building|Linking)' | sed -u 's/^/     /'
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" != 0 ]; then
    cat "$BUILD/demo-build.log" >&2
    echo "the build failed (its output above and in $BUILD/demo-build.log)" >&2
    exit "$status"
  fi
}
# The faults are checked by the stand-ins' own parser before anything starts.
demo_build zz-standins
if [ ${#FAULTS[@]} -gt 0 ] && ! "$BUILD/testbed/zz-standins" --check-faults "${FAULTS[@]}"; then
  demo_usage >&2
  exit 2
fi
demo_build "${TARGETS[@]}" zz-leftovers

# --- Every process started here is ended by its pid, whatever happens.
PIDS_TO_END=()
STAGE=$(mktemp -d)
VOLUME=""
DEMO_ROOT=""
DEMO_START=$(date +%s)
LEFTOVERS="$BUILD/testbed/zz-leftovers"
# The processes of the run that the demo did not start (the elevated child,
# the install helper, the unmount helper) end by themselves once the
# installer has gone: up to ten seconds for them. Only the process count
# counts here: the tool's exit status says whether anything at all is left (a
# set of a killed process is, until the summary removes it), and under
# pipefail that status would fail the pipe whatever the count.
wait_for_run_processes() {
  local until=$((SECONDS + 10)) left
  while [ "$SECONDS" -lt "$until" ]; do
    left=$("$LEFTOVERS" --since "$DEMO_START" "$DEMO_ROOT" || true)
    grep -qx 'processes: 0' <<<"$left" && return 0
    sleep 0.2
  done
  return 1
}
# A process of the run stopped by a signal removes the sets it was the last
# user of; one killed outright (SIGKILL, a crash) while it used a set leaves
# it, and nothing else would ever remove it. At the end of a run the summary
# does this and says what it removed.
LEFT_REPORTED=0
remove_run_sets() {
  if [ "$LEFT_REPORTED" = 0 ] && [ -n "$DEMO_ROOT" ] && [ -x "$LEFTOVERS" ]; then
    wait_for_run_processes || true
    "$LEFTOVERS" --since "$DEMO_START" --remove-sets "$DEMO_ROOT" >/dev/null || true
  fi
}
demo_cleanup() {
  local pid
  for pid in "${PIDS_TO_END[@]}"; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  PIDS_TO_END=()
  if [ -n "$VOLUME" ] && [ -d "$VOLUME" ]; then
    # The windowed run's image is the user's: the user detaches it.
    if [ "$MODE" = windowed ] && [ -n "${RUN_UID:-}" ]; then
      env -i PATH=/usr/bin:/bin ZADARIZIZO_ROOT="$DEMO_ROOT" \
        setpriv --reuid="$RUN_UID" --regid="$RUN_GID" --clear-groups -- \
        "$BUILD/platform/zz-hdiutil" detach "$VOLUME" -quiet || true
    else
      "$BUILD/platform/zz-hdiutil" detach "$VOLUME" -quiet || true
    fi
  fi
  VOLUME=""
  rm -rf "$STAGE"
}
trap 'demo_cleanup; remove_run_sets' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- The machine: a private root with a system version and a trust store.
DEMO_ROOT=$(mktemp -d /tmp/zz-demo-XXXXXX)
[ -n "$DEMO_ROOT" ] && [ -d "$DEMO_ROOT" ] || { echo "no private root" >&2; exit 1; }
chmod 755 "$DEMO_ROOT"
mkdir -m 1777 "$DEMO_ROOT/tmp"
mkdir -m 755 "$DEMO_ROOT/run" "$DEMO_ROOT/demo"
LOGS="$DEMO_ROOT/demo"
export ZADARIZIZO_ROOT="$DEMO_ROOT"
# Who runs the installer: root for the silent run; for the window, the
# invoking user, else the demo's own account, which no other process uses:
# the helper daemon serves every process of the account it allows.
if [ "$MODE" = silent ]; then
  RUN_USER=$(id -un)
elif [ -n "${SUDO_USER:-}" ] && [ "$SUDO_USER" != root ] && id -u "$SUDO_USER" >/dev/null 2>&1; then
  RUN_USER=$SUDO_USER
else
  RUN_USER=zz-demo
  if ! id -u "$RUN_USER" >/dev/null 2>&1; then
    useradd --system --user-group --no-create-home --home-dir /nonexistent \
      --shell /usr/sbin/nologin --comment "Installer demo window" "$RUN_USER"
    echo "== Made the demo's system account $RUN_USER (no login shell, no home; userdel $RUN_USER removes it)"
  fi
fi
RUN_UID=$(id -u "$RUN_USER")
RUN_GID=$(id -g "$RUN_USER")
RUN_HOME=$(getent passwd "$RUN_USER" | cut -d: -f6)
HOME_IN_ROOT="$DEMO_ROOT$RUN_HOME"
mkdir -p "$HOME_IN_ROOT/Downloads"
HDIUTIL="$BUILD/platform/zz-hdiutil"
mkdir -p "$DEMO_ROOT/System/Library/CoreServices" "$DEMO_ROOT/Library/Zadarizizo/CodeSigning"
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
  '<plist version="1.0"><dict><key>ProductVersion</key><string>10.15.7</string></dict></plist>' \
  > "$DEMO_ROOT/System/Library/CoreServices/SystemVersion.plist"
cp "$BUILD/testbed/ca/root-ca.pem" "$DEMO_ROOT/Library/Zadarizizo/CodeSigning/anchors.pem"
# The desktop-common files of an earlier install: the per-product setup tool.
SETUP_DIR="$DEMO_ROOT/Library/Application Support/Zaruz/Dizov Ovovova Vazeda/ZXBox"
mkdir -p "$SETUP_DIR"
cp "$BUILD/testbed/setup/Setup" "$BUILD/testbed/setup/Setup.sig" "$SETUP_DIR/"
echo "== Private root: $DEMO_ROOT (installer's user $RUN_USER, system 10.15.7)"

# --- The maker's web services: every stand-in, on loopback.
STANDINS="$DEMO_ROOT/standins"
# The ordinary road: the catalogue's newest version fits this machine (the
# older-version road is the gui tests').
STANDIN_ARGS=(--products "$SRC/testbed/catalogue/products-ordinary.xml" "${FAULTS[@]}")
[ "$TLS" = 0 ] || STANDIN_ARGS+=(--tls)
# The testbed's proxies the options name, each asking for its file's pair.
for which in PROXY HTTPS_PROXY; do
  kind=${which}_KIND
  kind=${!kind}
  [ -n "$kind" ] || continue
  file=${which}_CREDENTIALS
  STANDIN_ARGS+=("--$kind-proxy")
  [ -z "${!file}" ] || STANDIN_ARGS+=("--$kind-proxy-pair" "${!file}")
done
unset which kind file
DRIVEN=0
if [ "$MODE" = windowed ]; then
  # A display the user can reach: theirs (a person clicks); else Xvfb (driven).
  if [ -n "${DISPLAY:-}" ]; then
    if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
      install -m 600 -o "$RUN_UID" -g "$RUN_GID" "$XAUTHORITY" "$DEMO_ROOT/xauthority"
    fi
    if command -v xdpyinfo >/dev/null &&
       ! env -i DISPLAY="$DISPLAY" XAUTHORITY="$DEMO_ROOT/xauthority" \
         setpriv --reuid="$RUN_UID" --regid="$RUN_GID" --clear-groups -- xdpyinfo >/dev/null 2>&1; then
      echo "== $RUN_USER cannot reach the display $DISPLAY: the page is driven on Xvfb instead"
      DRIVEN=1
    fi
  else
    DRIVEN=1
  fi
  # Without a person the page driver presses the sign-in page's button, once
  # the page has been pictured.
fi
"$BUILD/testbed/zz-standins" "${STANDIN_ARGS[@]}" "$STANDINS" >"$LOGS/standins.txt" 2>&1 &
PIDS_TO_END+=($!)
for _ in $(seq 600); do grep -qx ready "$LOGS/standins.txt" && break; sleep 0.1; done
grep -qx ready "$LOGS/standins.txt" || { cat "$LOGS/standins.txt" >&2; echo "the stand-ins did not start" >&2; exit 1; }
SETTINGS="$STANDINS/standins.conf"
echo "== Stand-in services (settings: $SETTINGS):"
grep -v -e '^ready$' -e '^settings:' "$LOGS/standins.txt" | awk '{print "     " $1 " " $2 " (pid " $4 ")"}'
# The testbed's proxies by their addresses on loopback, with the scheme the
# option gave (socks5h:// leaves the names to the proxy, socks5:// does not).
testbed_proxy_address() {
  local url=$1 kind=$2 port
  port=$(awk -v name="$kind-proxy" '$1 == name { n = split($2, p, ":"); print p[n] }' "$LOGS/standins.txt")
  [ -n "$port" ] || { echo "the testbed's $kind proxy did not start" >&2; exit 1; }
  printf '%s://127.0.0.1:%s' "${url%%://*}" "$port"
}
[ -z "$PROXY_KIND" ] || PROXY=$(testbed_proxy_address "$PROXY" "$PROXY_KIND")
[ -z "$HTTPS_PROXY_KIND" ] || HTTPS_PROXY_URL=$(testbed_proxy_address "$HTTPS_PROXY_URL" "$HTTPS_PROXY_KIND")
# The settings file's env= lines are the installer's environment.
SETTINGS_ENV=()
while IFS= read -r line; do SETTINGS_ENV+=("$line"); done < <(sed -n 's/^env=//p' "$SETTINGS")

VOLUME_NAME="Zadarizizo Installer"
HELPER_JOURNAL=""
IMAGE="$HOME_IN_ROOT/Downloads/$VOLUME_NAME.dmg"
SHOTS=""

# --- The silent offline install, as root.
run_silent() {
  export ZADARIZIZO_CONSOLE_USER="$RUN_USER"
  local entry
  for entry in "${SETTINGS_ENV[@]}"; do export "${entry?}"; done
  "$BUILD/testbed/zz-make-layout" --installer "$BUILD/Install.app" --volume-name "$VOLUME_NAME" \
    --product QuilletEditor --product QuilletFonts "$STAGE/layout" "$IMAGE" >/dev/null
  echo "== Downloaded: $IMAGE"
  "$HDIUTIL" attach "$IMAGE" -nobrowse -quiet
  VOLUME="$DEMO_ROOT/Volumes/$VOLUME_NAME"
  echo "== Mounted: $VOLUME"
  (cd "$VOLUME" && find . -mindepth 1 -maxdepth 3 -not -path './Install.app/*' | sort |
    sed 's/^/     /')
  local install="$VOLUME/Install.app/Contents/MacOS/Install"
  echo "== Starting: $install --mode=silent"
  echo "---- installer output"
  set +e
  "$install" --mode=silent &
  INSTALLER_PID=$!
  PIDS_TO_END+=("$INSTALLER_PID")
  wait "$INSTALLER_PID"
  CODE=$?
  set -e
  echo "---- installer exit code: $CODE"
}

# --- The windowed online install, as the user, the child through the daemon.
run_windowed() {
  # The installer as shipped. A driven run asks for the hook library with
  # --test= on its command line; the library is owned by root, in the
  # machine-wide folder.
  cp -a "$BUILD/Install.app" "$STAGE/Install.app"
  local testArgs=()
  if [ "$DRIVEN" = 1 ]; then
    testArgs=(--test=pages)
    install -D -m 644 "$BUILD/ui/tests/helpers/HTMLViewTester.so" \
      "$DEMO_ROOT/Library/Application Support/Zaruz/HTMLViewTester.so"
  fi
  # What an earlier install left in the desktop-common folder: the signed
  # install helper, the messaging library and the desktop service, which plays
  # the desktop application's apps logic by the scenario below.
  local common="$DEMO_ROOT/Library/Application Support/Zaruz/Dizov Ovovova Vazeda"
  install -D -m 755 "$BUILD/testbed/installhelper/Zaruz Installer" "$common/ElevationManager/Zaruz Installer"
  "$BUILD/testbed/zz-sign" --ca-dir "$BUILD/testbed/ca" "$common/ElevationManager/Zaruz Installer" >/dev/null
  install -D -m 644 "$BUILD/testbed/vevira/VeviraWrapper.dylib" "$common/RQN/VeviraWrapper.dylib"
  install -D -m 644 "$BUILD/testbed/vevira/VeviraWrapper.dylib.sig" "$common/RQN/VeviraWrapper.dylib.sig"
  install -D -m 755 "$BUILD/testbed/zud/Zaruz Desktop Service.app/Contents/MacOS/Zaruz Desktop Service" \
    "$common/ZUD/Zaruz Desktop Service.app/Contents/MacOS/Zaruz Desktop Service"
  # The sign-in library's helper application, which the library tells who
  # signed in and, with the machine's routing setting below, asks to keep its
  # stored items. It notes each command (values hashed) in a journal beside
  # itself, made for the user, who cannot write in root's folders.
  local helperApp="$common/Mosk/ruvodiu_helper.app/Contents/MacOS"
  install -D -m 755 "$BUILD/testbed/ruvodiu/ruvodiu_helper.app/Contents/MacOS/ruvodiu_helper" \
    "$helperApp/ruvodiu_helper"
  install -m 600 -o "$RUN_UID" -g "$RUN_GID" /dev/null "$helperApp/journal"
  HELPER_JOURNAL="$helperApp/journal"
  install -D -m 644 /dev/null \
    "$DEMO_ROOT/Library/Application Support/Zaruz/DeploymentConfigs/KeychainRouteToRuvodiU.CONFIG"
  mkdir -m 777 "$DEMO_ROOT/zud-record"
  # The stand-ins work at the pace the progress bar's weights give them, as
  # the real programs would: the product details below give the requested
  # product its size (1.25 GB), so the bar weighs the desktop application 2 %,
  # its own set-up 10 % (which the bar passes when the desktop service starts)
  # and the product 88 %. The product-install library reports its 2 % in under
  # two seconds; the desktop service reports the product's install every 3 s
  # in steps of 5 % (about a minute), so the time estimate, which extrapolates
  # the bar, tells the time left.
  install -m 644 "$SRC/testbed/zud/paced-scenario.json" "$DEMO_ROOT/zud-scenario.json"
  install -m 644 "$SRC/testbed/rez/paced.scenario.json" "$DEMO_ROOT/rez-scenario.json"
  # The parent runs as the user, who cannot make folders at the root's top.
  mkdir -m 755 "$DEMO_ROOT/Applications"
  # The online image: the installer alone, signed by the (test) maker, so the
  # daemon starts its elevated child; its product details ask for a product
  # of the catalogue, which the desktop application installs.
  printf '%s\n' '{"prodcode": "PRODX", "version": "9.1",' \
    ' "contextParams": {"isInAppInstaller": "true", "productName": "Prod X"},' \
    ' "architectures": {"macuniversal": {"productSize": "1250000000"}}}' \
    >"$STAGE/details.json"
  local layoutArgs=(--online --product-details "$STAGE/details.json")
  # The offline image (--offline): the silent run's layout (the library with
  # its signature, two products) with the signed installer; the daemon copies
  # the library beside root's copy of the installer.
  [ "$LAYOUT" = online ] || layoutArgs=(--product QuilletEditor --product QuilletFonts)
  "$BUILD/testbed/zz-make-layout" --installer "$STAGE/Install.app" "${layoutArgs[@]}" --sign-installer \
    --volume-name "$VOLUME_NAME" "$STAGE/layout" "$IMAGE" >/dev/null
  chown -R "$RUN_UID:$RUN_GID" "$HOME_IN_ROOT"
  echo "== Downloaded: $IMAGE"
  # The user attaches the image (its records are the user's), so that the
  # installer's own copy, run as the user at the end, can detach and delete it.
  mkdir -m 1777 "$DEMO_ROOT/Volumes"
  mkdir -p -m 755 "$DEMO_ROOT/private/var/run/zadarizizo"
  chown "$RUN_UID:$RUN_GID" "$DEMO_ROOT/private/var/run/zadarizizo"
  env -i PATH=/usr/bin:/bin ZADARIZIZO_ROOT="$DEMO_ROOT" \
    setpriv --reuid="$RUN_UID" --regid="$RUN_GID" --clear-groups -- \
    "$HDIUTIL" attach "$IMAGE" -nobrowse -quiet
  VOLUME="$DEMO_ROOT/Volumes/$VOLUME_NAME"
  echo "== Mounted as $RUN_USER: $VOLUME"
  if [ "$LAYOUT" = offline ]; then
    (cd "$VOLUME" && find . -mindepth 1 -maxdepth 3 -not -path './Install.app/*' | sort |
      sed 's/^/     /')
  fi
  local install="$VOLUME/Install.app/Contents/MacOS/Install"

  # The helper daemon: the settings file, root-owned, with its own lines.
  local helper="$DEMO_ROOT/Library/PrivilegedHelperTools"
  mkdir -p -m 755 "$helper"
  mkdir -p -m 700 "$helper/staging"
  local daemonConfig="$helper/com.zaruz.ruv.installer.v2.conf"
  # Root's alone from its first byte, as the install step writes it (root's
  # proxy lines may carry a password): a new file of mode 0600 beside it,
  # renamed into place, never a readable one narrowed afterwards.
  local daemonConfigNew
  daemonConfigNew=$(umask 077 && mktemp "$helper/.com.zaruz.ruv.installer.v2.conf.XXXXXX")
  {
    cat "$SETTINGS"
    echo "authorizer=allow-all"
    echo "allowUser=$RUN_USER"
    echo "staging=$helper/staging"
    echo "env=ZADARIZIZO_ROOT=$DEMO_ROOT"
    echo "env=ZADARIZIZO_REZ_SCENARIO=$DEMO_ROOT/rez-scenario.json"
    # The machine's console user: Xvfb gives no seat to ask.
    echo "env=ZADARIZIZO_CONSOLE_USER=$RUN_USER"
  } >"$daemonConfigNew"
  chmod 600 "$daemonConfigNew"
  mv -f "$daemonConfigNew" "$daemonConfig"
  local socket="$DEMO_ROOT/run/com.zaruz.ruv.installer.v2.sock"
  "$BUILD/platform/tools/com.zaruz.ruv.installer.v2" --config="$daemonConfig" --listen \
    >"$LOGS/helper-daemon.txt" 2>&1 &
  PIDS_TO_END+=($!)
  for _ in $(seq 300); do [ -S "$socket" ] && break; sleep 0.1; done
  [ -S "$socket" ] || { cat "$LOGS/helper-daemon.txt" >&2; echo "the helper daemon did not start" >&2; exit 1; }
  echo "== Helper daemon: pid ${PIDS_TO_END[-1]}, socket $socket"

  # The display.
  local display="${DISPLAY:-}"
  local parentEnv=(PATH=/usr/bin:/bin HOME="$HOME_IN_ROOT" USER="$RUN_USER" LOGNAME="$RUN_USER"
                   ZADARIZIZO_ROOT="$DEMO_ROOT" ZADARIZIZO_CONSOLE_USER="$RUN_USER"
                   ZADARIZIZO_TOOL_PKEXEC="$DEMO_ROOT/no-pkexec" "${SETTINGS_ENV[@]}"
                   ZADARIZIZO_ZUD_SCENARIO="$DEMO_ROOT/zud-scenario.json"
                   ZADARIZIZO_ZUD_RECORD="$DEMO_ROOT/zud-record")
  if [ "$DRIVEN" = 1 ]; then
    setpriv --reuid="$RUN_UID" --regid="$RUN_GID" --clear-groups -- \
      env -i PATH=/usr/bin:/bin /usr/bin/Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 \
      3>"$LOGS/xvfb-display.txt" 2>"$LOGS/xvfb.txt" &
    PIDS_TO_END+=($!)
    for _ in $(seq 300); do [ -s "$LOGS/xvfb-display.txt" ] && break; sleep 0.1; done
    [ -s "$LOGS/xvfb-display.txt" ] || { cat "$LOGS/xvfb.txt" >&2; echo "Xvfb did not start" >&2; exit 1; }
    display=":$(head -n1 "$LOGS/xvfb-display.txt")"
    echo "== Xvfb as $RUN_USER: display $display (pid ${PIDS_TO_END[-1]})"
    SHOTS="$DEMO_ROOT/shots"
    mkdir -m 755 "$SHOTS"
    chown "$RUN_UID:$RUN_GID" "$SHOTS"
    parentEnv+=(ZZ_HTML_VIEW_TESTER_SOCKET="$LOGS/page.sock")
  elif [ -f "$DEMO_ROOT/xauthority" ]; then
    parentEnv+=(XAUTHORITY="$DEMO_ROOT/xauthority")
  fi
  parentEnv+=(DISPLAY="$display")
  # The window's proxy for every service, none exempt; its credentials, when
  # the setting carries them, join the environment below, never a command line.
  local driverArgs=()
  if [ -n "$PROXY" ]; then
    parentEnv+=(http_proxy="$PROXY" https_proxy="${HTTPS_PROXY_URL:-$PROXY}")
    local names="http_proxy, https_proxy"
    [ -z "$HTTPS_PROXY_URL" ] || names=http_proxy
    if [ "$PROXY_DIALOG" = 1 ]; then
      echo "== The window's proxy: $PROXY; the page driver types the user and password of" \
           "$PROXY_CREDENTIALS into the installer's proxy dialog"
      driverArgs=(--proxy-credentials "$PROXY_CREDENTIALS")
    elif [ -n "$PROXY_CREDENTIALS" ]; then
      echo "== The window's proxy: $PROXY, with the user and password of $PROXY_CREDENTIALS in" \
           "its setting ($names)"
      # The installer shows its proxy dialog only once the proxy has
      # refused them: the driver says so.
      driverArgs=(--proxy-credentials-in-setting)
    else
      echo "== The window's proxy: $PROXY ($names), without credentials"
    fi
  fi
  # https_proxy naming a proxy of its own, with its own pair: the driver
  # types that pair when the dialog is its road.
  if [ -n "$HTTPS_PROXY_URL" ]; then
    if [ "$HTTPS_PROXY_DIALOG" = 1 ]; then
      echo "== The window's https proxy: $HTTPS_PROXY_URL; the page driver types the user and" \
           "password of $HTTPS_PROXY_CREDENTIALS into the installer's proxy dialog"
      driverArgs=(--proxy-credentials "$HTTPS_PROXY_CREDENTIALS")
    elif [ -n "$HTTPS_PROXY_CREDENTIALS" ]; then
      echo "== The window's https proxy: $HTTPS_PROXY_URL, with the user and password of" \
           "$HTTPS_PROXY_CREDENTIALS in its setting (https_proxy)"
      [ "$PROXY_DIALOG" = 1 ] || driverArgs=(--proxy-credentials-in-setting)
    else
      echo "== The window's https proxy: $HTTPS_PROXY_URL (https_proxy), without credentials"
    fi
  fi

  echo "== Starting as $RUN_USER: $install"
  local driverCode=""
  if [ "$DRIVEN" = 1 ]; then
    "$BUILD/testbed/zz-page-driver" --socket "$LOGS/page.sock" --owner "$RUN_UID:$RUN_GID" \
      --shots "$SHOTS" --timeout 900 "${driverArgs[@]}" >"$LOGS/page-driver.txt" 2>&1 &
    local driver=$!
    DRIVER_PID=$driver
    PIDS_TO_END+=("$driver")
    # The driver's steps as they happen.
    echo "---- page driver ($LOGS/page-driver.txt)"
    tail -n +1 -F --pid="$driver" "$LOGS/page-driver.txt" 2>/dev/null | sed -u 's/^/     /' &
    PIDS_TO_END+=($!)
    for _ in $(seq 100); do [ -S "$LOGS/page.sock" ] && break; sleep 0.1; done
  else
    echo "     click through the installer's window; the demo goes on when it ends"
  fi
  (
    # Exactly parentEnv, made with the shell's own export: the proxy's
    # password never stands on a command line (env's included).
    while IFS= read -r name; do unset "$name" 2>/dev/null || true; done < <(compgen -e)
    for entry in "${parentEnv[@]}"; do export "${entry?}"; done
    if [ -n "$PROXY" ] && [ -n "$PROXY_CREDENTIALS" ] && [ "$PROXY_DIALOG" = 0 ]; then
      withCredentials=$(proxy_url_with_credentials "$PROXY" "$PROXY_CREDENTIALS")
      export http_proxy="$withCredentials"
      [ -n "$HTTPS_PROXY_URL" ] || export https_proxy="$withCredentials"
    fi
    if [ -n "$HTTPS_PROXY_URL" ] && [ -n "$HTTPS_PROXY_CREDENTIALS" ] && [ "$HTTPS_PROXY_DIALOG" = 0 ]; then
      withCredentials=$(proxy_url_with_credentials "$HTTPS_PROXY_URL" "$HTTPS_PROXY_CREDENTIALS")
      export https_proxy="$withCredentials"
    fi
    exec setpriv --reuid="$RUN_UID" --regid="$RUN_GID" --clear-groups -- \
      "$install" "${testArgs[@]}"
  ) >"$LOGS/installer-output.txt" 2>&1 &
  local parent=$!
  INSTALLER_PID=$parent
  PIDS_TO_END+=("$parent")
  set +e
  if [ "$DRIVEN" = 1 ]; then
    wait "$driver"
    driverCode=$?
    sleep 0.3  # the last lines through tail
    echo "---- page driver ended (exit $driverCode)"
    # The installer ends by itself once the page is done; a minute more at most.
    for _ in $(seq 600); do kill -0 "$parent" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$parent" 2>/dev/null; then
      echo "     the installer still runs: ending it (pid $parent)"
      kill -TERM "$parent"
    fi
  fi
  wait "$parent"
  CODE=$?
  set -e
  echo "---- installer exit code: $CODE (its output: $LOGS/installer-output.txt)"
  end_elevated_children
}

# scheme://user:password@host:port from --proxy and the first line of the
# credentials file, each part percent-encoded as curl, wget, apt and git read
# them; printed for a command substitution only.
proxy_url_with_credentials() {
  local url=$1 file=$2 line user password
  IFS= read -r line <"$file" || true
  line=${line%$'\r'}
  user=${line%%:*}
  password=${line#*:}
  printf '%s://%s:%s@%s' "${url%%://*}" "$(percent_encode "$user")" "$(percent_encode "$password")" \
    "${url#*://}"
}
percent_encode() {
  local LC_ALL=C text=$1 out="" c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case "$c" in
      [A-Za-z0-9._~-]) out+=$c ;;
      *) printf -v c '%%%02X' "'$c"; out+=$c ;;
    esac
  done
  printf '%s' "$out"
}

# The elevated child ends with its parent; the daemon named its pid.
end_elevated_children() {
  [ -f "$LOGS/helper-daemon.txt" ] || return 0
  local child
  for child in $(sed -n 's|.*<retCode>\([0-9]*\)</retCode>.*|\1|p' "$LOGS/helper-daemon.txt"); do
    for _ in $(seq 100); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$child" 2>/dev/null; then
      echo "     the elevated child still runs: ending it (pid $child)"
      kill -TERM "$child" || true
    fi
  done
}

# Ctrl-C in the middle of a run ends it as a run ends: the installer is
# stopped (its signal handling takes its leftovers away), the driver sees it
# go, and the summary follows. A second Ctrl-C ends the demo at once (the
# cleanup still runs).
demo_interrupted() {
  trap 'exit 130' INT
  echo
  echo "== Interrupted (Ctrl-C): ending the run"
  if [ "$RUN_BEGUN" != 1 ] || [ "$SUMMARY_BEGUN" = 1 ]; then exit 130; fi
  if [ -n "$INSTALLER_PID" ] && kill -0 "$INSTALLER_PID" 2>/dev/null; then
    kill -TERM "$INSTALLER_PID" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$INSTALLER_PID" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$INSTALLER_PID" 2>/dev/null || true
  fi
  [ -z "$INSTALLER_PID" ] || wait "$INSTALLER_PID" 2>/dev/null || true
  if [ -n "$DRIVER_PID" ]; then
    # The driver ends once the installer's end of its socket has closed.
    for _ in $(seq 50); do kill -0 "$DRIVER_PID" 2>/dev/null || break; sleep 0.1; done
    sleep 0.3  # its last lines through tail
  fi
  end_elevated_children
  CODE=130
  INTERRUPTED=1
  demo_summary
  exit 130
}

# --- The summary.
demo_summary() {
SUMMARY_BEGUN=1
echo
echo "==== Summary ($MODE run)"
if [ "$INTERRUPTED" = 1 ]; then
  echo "== Exit code: $CODE (interrupted: the demo stopped the installer)"
else
  echo "== Exit code: $CODE"
fi
echo "== What was installed under $DEMO_ROOT:"
APP="$DEMO_ROOT/Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app"
if [ -x "$APP/Contents/MacOS/Zadarizizo" ]; then
  (cd "$DEMO_ROOT" && find Applications "Library/Application Support" -type f \
     -not -name HTMLViewTester.so 2>/dev/null | sort | sed 's/^/     /')
  echo "     desktop application version: $("$APP/Contents/MacOS/Zadarizizo" --version)"
else
  echo "     no desktop application"
fi
echo "== Products installed by the setup tool (its runs, from $DEMO_ROOT/tmp/zz-setup-launched.marker):"
if [ -f "$DEMO_ROOT/tmp/zz-setup-launched.marker" ]; then
  sed 's/^/     /' "$DEMO_ROOT/tmp/zz-setup-launched.marker"
else
  echo "     none"
fi
if [ "$MODE" = windowed ]; then
  echo "== The requested product, installed through the desktop application (desktop-service stand-in):"
  if [ -f "$DEMO_ROOT/zud-record/done" ]; then
    echo "     the desktop service's run ended: $(cat "$DEMO_ROOT/zud-record/done")"
  elif [ "$LAYOUT" = offline ]; then
    echo "     none requested: the offline layout's products are the setup tool's (above)"
  else
    echo "     not installed"
  fi
  echo "== The sign-in library's helper application, its commands ($HELPER_JOURNAL):"
  if [ -s "$HELPER_JOURNAL" ]; then
    awk '{ if (!($1 in n)) order[k++] = $1; n[$1]++ }
         END { for (i = 0; i < k; i++) print "     " order[i] " x" n[order[i]] }' "$HELPER_JOURNAL"
  else
    echo "     none"
  fi
  echo "== The desktop application's launch ($DEMO_ROOT/tmp/zz-zadarizizo-launched.marker):"
  if [ -f "$DEMO_ROOT/tmp/zz-zadarizizo-launched.marker" ]; then
    sed 's/^/     /' "$DEMO_ROOT/tmp/zz-zadarizizo-launched.marker"
  else
    echo "     not launched"
  fi
  # The installer's copy (the unmount helper) waits until the installer has
  # gone, then detaches the image and deletes it: up to half a minute more,
  # when the installer started its copy at all (a run that failed early does
  # not).
  if [ "$INTERRUPTED" = 1 ]; then
    echo "== The installer was stopped before it could start its copy: the demo detaches the image"
  elif find "$DEMO_ROOT" -name ROZ.log -type f -exec grep -q "Copying App Successful at temp location" {} + 2>/dev/null; then
    for _ in $(seq 300); do
      { [ ! -d "$VOLUME" ] && { [ "$LAYOUT" = offline ] || [ ! -f "$IMAGE" ]; }; } && break
      sleep 0.1
    done
  else
    echo "== The installer started no copy of itself to detach the image: the demo detaches it"
  fi
  echo "== The disk image after the run (the installer's copy detaches it and deletes an online one):"
  if [ -d "$VOLUME" ]; then
    echo "     still attached at $VOLUME"
  else
    echo "     detached: $VOLUME is gone"
  fi
  if [ -f "$IMAGE" ]; then echo "     image kept: $IMAGE"; else echo "     image deleted: $IMAGE"; fi
fi
INSTALLER_LOGS=()
while IFS= read -r log; do INSTALLER_LOGS+=("$log"); done < <(find "$DEMO_ROOT" -name ROZ.log -type f | sort)
# Every other log the run wrote: the download engine's, the client library's.
OTHER_LOGS=()
while IFS= read -r log; do OTHER_LOGS+=("$log"); done < <(
  find "$DEMO_ROOT" -path "$LOGS" -prune -o -path "$STANDINS" -prune -o -type f \( -name '*.log' -o -name '*.log.*' \) \
    -not -name ROZ.log -print | sort)
for log in "${INSTALLER_LOGS[@]}"; do
  echo "== The run's states (from $log):"
  grep -E "Performing operations for state|Application ended" "$log" |
    sed -e 's/^.*| \(Performing\|Inside main\)/\1/' -e 's/^/     /' || true
done
if [ "$MODE" = windowed ] && [ -n "$PROXY" ]; then
  # The proxy's challenges (407), as the installer's logs record them. A pair
  # goes to a proxy only after it asked, so every request through an asking
  # proxy meets one first, whether the pair is then taken or not: a refused
  # pair brings the proxy dialog or an error, which the page driver reports.
  echo "== The window's proxy ($PROXY):"
  challenges=0
  for log in "${INSTALLER_LOGS[@]}"; do
    n=$(grep -c "Status code received: 407" "$log" || true)
    challenges=$((challenges + n))
  done
  if [ "$challenges" = 0 ]; then
    echo "     asked for no credentials"
  else
    echo "     asked for credentials $challenges time(s) (407 Proxy Authentication Required," \
         "each answered with the pair held for that proxy, if any)"
  fi
  # A SOCKS proxy asks in its handshake, so a pair held for it went before
  # the first request: what the logs count is its refusals.
  socksRefusals=0
  for log in "${INSTALLER_LOGS[@]}" "${OTHER_LOGS[@]}"; do
    n=$(grep -c "SOCKS proxy .* asks for credentials" "$log" || true)
    socksRefusals=$((socksRefusals + n))
  done
  if [ -n "$HTTPS_PROXY_URL" ]; then echo "== The window's https proxy ($HTTPS_PROXY_URL):"; fi
  case " ${PROXY%%://*} ${HTTPS_PROXY_URL%%://*}" in
    *" socks"*)
      echo "     the SOCKS proxy turned a request down for want of its pair, or its pair:" \
           "$socksRefusals time(s) (its pair, if one is held, goes before the first request)" ;;
  esac
  grep -h "the proxy refused\|the proxy asks" "$LOGS/page-driver.txt" 2>/dev/null | sed 's/^ */     /' || true
fi
echo "== What each stand-in received (request logs in $STANDINS/requests):"
python3 - "$LOGS/standins.txt" <<'EOF'
import json, sys
# The launcher's lines: "<service> <base URL> pid <pid> log <request log>".
services = []
with open(sys.argv[1], encoding="utf-8") as f:
    for line in f:
        parts = line.rstrip("\n").split(" log ", 1)
        if len(parts) == 2:
            services.append((parts[0].split()[0], parts[1]))
for name, path in services:
    lines = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                try:
                    lines.append(json.loads(line))
                except ValueError:
                    pass
    except OSError:
        pass
    print("     %s: %d request%s" % (name, len(lines), "" if len(lines) == 1 else "s"))
    shown = {}
    for r in lines:
        target = r.get("target", "").split("?")[0]
        ranged = any(k.lower() == "range" for k, _ in r.get("headers", []))
        status = r.get("status")
        if status is None and "authorized" in r:
            # The testbed's http proxy: forwarded, or refused with its 407.
            status = "forwarded" if r["authorized"] else "407"
        key = (r.get("method", ""), target, status, ranged)
        shown[key] = shown.get(key, 0) + 1
    for (method, target, status, ranged), n in shown.items():
        print("       %s %s -> %s%s%s" % (method, target, status, " (ranged)" if ranged else "",
                                          " x%d" % n if n > 1 else ""))
EOF
echo "== Where things are:"
echo "     private root:        $DEMO_ROOT (kept for inspection)"
for log in "${INSTALLER_LOGS[@]}"; do echo "     installer log:       $log"; done
for log in "${OTHER_LOGS[@]}"; do echo "     other log:           $log"; done
echo "     demo logs:           $LOGS (stand-ins, helper daemon, installer output, page driver)"
echo "     stand-in settings:   $SETTINGS"
if [ -n "$SHOTS" ]; then
  echo "     screenshots:         $SHOTS"
  for shot in "$SHOTS"/*.png; do [ -e "$shot" ] && echo "       $(basename "$shot")"; done
  grep -h "not taken:" "$LOGS/page-driver.txt" 2>/dev/null | sed 's/^ */       /' || true
fi
demo_cleanup
echo "== Stopped every process the demo started and detached the volume."
# What the run left behind: nothing, when every process of it ended well.
wait_for_run_processes || true
echo "== Left behind by the run (its semaphore sets, FIFOs, sockets nothing listens on, processes, folders in $DEMO_ROOT/tmp):"
set +e
"$LEFTOVERS" --since "$DEMO_START" --remove-sets "$DEMO_ROOT" | sed 's/^/     /'
LEFT=${PIPESTATUS[0]}
set -e
LEFT_REPORTED=1
if [ "$LEFT" = 0 ]; then echo "     nothing"; else echo "     (see above: the run left these)"; fi
}

INSTALLER_PID=""
DRIVER_PID=""
RUN_BEGUN=0
SUMMARY_BEGUN=0
INTERRUPTED=0
trap demo_interrupted INT

CODE=1
RUN_BEGUN=1
if [ "$MODE" = silent ]; then run_silent; else run_windowed; fi
demo_summary
exit "$CODE"
