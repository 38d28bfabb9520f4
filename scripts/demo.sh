#!/usr/bin/env bash
# The installer's main job today: a silent offline install, run the way an
# administrator runs it, inside a private root folder.
#
#   sudo bash scripts/demo.sh             build (build/demo, no sanitizers), then run
#   ZZ_JOBS=3 sudo bash scripts/demo.sh   limit the parallel build jobs
#
# Steps: the offline layout (Install.app, packages/ApplicationInfo.xml, the
# signed stand-in product-install library in resources/, and in products/ two
# products with their products.xml and driver files) is packed into a disk
# image whose embedded product details make the run a
# desktop-application-only one; the machine already has the desktop-common
# per-product setup tool (the signed stand-in), which installs the products.
# The image is attached under <root>/Volumes/<name>, and
# `Install --mode=silent` is started from there.
# Every path the installer touches lies under the private root
# (ZADARIZIZO_ROOT); nothing outside it is changed. The root is kept for
# inspection and its path printed at the end. Exit status: the installer's.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)

if [ "$(id -u)" != 0 ]; then
  echo "A silent install needs administrator rights: run it as root (sudo bash $0)." >&2
  exit 1
fi

bash scripts/deps.sh

BUILD="$SRC/build/demo"
JOBS=${ZZ_JOBS:-$(nproc)}
echo "== Building the installer (build/demo)"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$JOBS" \
  --target zz_install zz-make-layout zz-hdiutil zz_stand_in_rez_signed zz_stand_in_setup_signed \
  zz_testbed_ca >/dev/null

# --- The machine: a private root with a system version and a trust store.
DEMO_ROOT=$(mktemp -d /tmp/zz-demo-XXXXXX)
[ -n "$DEMO_ROOT" ] && [ -d "$DEMO_ROOT" ] || { echo "no private root" >&2; exit 1; }
chmod 755 "$DEMO_ROOT"
mkdir -m 1777 "$DEMO_ROOT/tmp"
export ZADARIZIZO_ROOT="$DEMO_ROOT"
USER_NAME=$(id -un)
export ZADARIZIZO_CONSOLE_USER="$USER_NAME"
HDIUTIL="$BUILD/platform/zz-hdiutil"
# The stand-in library is signed by the test CA's maker identity: this machine
# trusts that CA and takes its maker name for the maker's.
export ZADARIZIZO_CODESIGN_MAKER_NAMES="Testbed Signing Co"
mkdir -p "$DEMO_ROOT/System/Library/CoreServices" "$DEMO_ROOT/Library/Zadarizizo/CodeSigning"
printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
  '<plist version="1.0"><dict><key>ProductVersion</key><string>10.15.7</string></dict></plist>' \
  > "$DEMO_ROOT/System/Library/CoreServices/SystemVersion.plist"
cp "$BUILD/testbed/ca/root-ca.pem" "$DEMO_ROOT/Library/Zadarizizo/CodeSigning/anchors.pem"
# The desktop-common files of an earlier install: the per-product setup tool.
SETUP_DIR="$DEMO_ROOT/Library/Application Support/Zaruz/Dizov Ovovova Vazeda/ZXBox"
mkdir -p "$SETUP_DIR"
cp "$BUILD/testbed/setup/Setup" "$BUILD/testbed/setup/Setup.sig" "$SETUP_DIR/"
HOME_IN_ROOT="$DEMO_ROOT$(getent passwd "$USER_NAME" | cut -d: -f6)"
echo "== Private root: $DEMO_ROOT (user $USER_NAME, system 10.15.7)"

# --- The download: the offline layout packed into a disk image.
VOLUME_NAME="Zadarizizo Installer"
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
mkdir -p "$HOME_IN_ROOT/Downloads"
IMAGE="$HOME_IN_ROOT/Downloads/$VOLUME_NAME.dmg"
"$BUILD/testbed/zz-make-layout" --installer "$BUILD/Install.app" --volume-name "$VOLUME_NAME" \
  --product QuilletEditor --product QuilletFonts "$STAGE/layout" "$IMAGE" >/dev/null
echo "== Downloaded: $IMAGE"

# --- Opening it mounts the volume.
"$HDIUTIL" attach "$IMAGE" -nobrowse -quiet
VOLUME="$DEMO_ROOT/Volumes/$VOLUME_NAME"
INSTALL="$VOLUME/Install.app/Contents/MacOS/Install"
echo "== Mounted: $VOLUME"
(cd "$VOLUME" && find . -mindepth 1 -maxdepth 3 -not -path './Install.app/*' | sort |
  sed 's/^/     /')

# --- The silent install.
LOG="$HOME_IN_ROOT/Library/Logs/Zadarizizo/RUV/ROZ.log"
echo "== Starting: $INSTALL --mode=silent"
echo "---- installer output"
set +e
"$INSTALL" --mode=silent
CODE=$?
set -e
echo "---- installer exit code: $CODE"

echo "== What was installed under $DEMO_ROOT:"
APP="$DEMO_ROOT/Applications/Utilities/Duzid Ozozeveded/RUV/Zadarizizo.app"
if [ -x "$APP/Contents/MacOS/Zadarizizo" ]; then
  (cd "$DEMO_ROOT" && find Applications "Library/Application Support" -type f 2>/dev/null |
    sort | sed 's/^/     /')
  echo "     desktop application version: $("$APP/Contents/MacOS/Zadarizizo" --version)"
else
  echo "     nothing"
fi
echo "== Products installed by the setup tool (its runs, from $DEMO_ROOT/tmp/zz-setup-launched.marker):"
if [ -f "$DEMO_ROOT/tmp/zz-setup-launched.marker" ]; then
  sed 's/^/     /' "$DEMO_ROOT/tmp/zz-setup-launched.marker"
else
  echo "     none"
fi
grep -E "async product" "$LOG" | sed -e 's/^.*AsyncProductInstallManager | *|[^|]*|[^|]*|[^|]*| //' \
  -e 's/^/     /' || true
echo "== The run's states (from $LOG):"
grep -E "Performing operations for state|Application ended" "$LOG" |
  sed -e 's/^.*| \(Performing\|Inside main\)/\1/' -e 's/^/     /' || true

"$HDIUTIL" detach "$VOLUME" -quiet || true
echo "== Detached the volume. The private root stays for inspection: $DEMO_ROOT"
exit "$CODE"
