#!/usr/bin/env bash
# Runs the installer the way a user does, inside a private root folder, and
# shows how far a run gets today.
#
#   bash scripts/demo.sh          build (build/demo, no sanitizers), then run
#   ZZ_JOBS=3 bash scripts/demo.sh   limit the parallel build jobs
#
# The user's steps: the downloaded disk image (Install.app with its embedded
# product details) is opened, which mounts it under /Volumes, and Install is
# started from there. Every path the installer touches lies under the private
# root (ZADARIZIZO_ROOT); nothing outside it is changed. The root is kept for
# inspection and its path printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
SRC=$(pwd)

bash scripts/deps.sh

BUILD="$SRC/build/demo"
JOBS=${ZZ_JOBS:-$(nproc)}
echo "== Building the installer (build/demo)"
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target zz_install zz-make-dmg zz-hdiutil >/dev/null

DEMO_ROOT=$(mktemp -d /tmp/zz-demo-XXXXXX)
chmod 755 "$DEMO_ROOT"
mkdir -m 1777 "$DEMO_ROOT/tmp"
export ZADARIZIZO_ROOT="$DEMO_ROOT"
USER_NAME=$(id -un)
export ZADARIZIZO_CONSOLE_USER="$USER_NAME"
export ZADARIZIZO_TOOL_HDIUTIL="$BUILD/platform/zz-hdiutil"
HOME_IN_ROOT="$DEMO_ROOT$(getent passwd "$USER_NAME" | cut -d: -f6)"
echo "== Private root: $DEMO_ROOT (user $USER_NAME)"

# --- The download: a disk image holding Install.app and the product details.
STAGE=$(mktemp -d)
trap 'rm -rf "$STAGE"' EXIT
cp -a "$BUILD/Install.app" "$STAGE/"
DETAILS='{"prodcode":"ZIZU","version":"","contextParams":{"context_origin":"demo"}}'
cat > "$STAGE.plist" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>VolumeName</key><string>Zadarizizo Installer</string>
<key>ProductDetails</key><string>$(printf '%s' "$DETAILS" | base64 -w0)</string>
</dict></plist>
EOF
mkdir -p "$HOME_IN_ROOT/Downloads"
IMAGE="$HOME_IN_ROOT/Downloads/Zadarizizo Installer.dmg"
"$BUILD/testbed/zz-make-dmg" "$STAGE" "$STAGE.plist" "$IMAGE" >/dev/null
rm -f "$STAGE.plist"
echo "== Downloaded: $IMAGE"

# --- Opening it mounts the volume.
"$ZADARIZIZO_TOOL_HDIUTIL" attach "$IMAGE" -nobrowse -quiet
VOLUME="$DEMO_ROOT/Volumes/Zadarizizo Installer"
INSTALL="$VOLUME/Install.app/Contents/MacOS/Install"
echo "== Mounted: $VOLUME"

# --- What the installer reads out of its own disk image.
"$INSTALL" --extractEmbeddedData=1 "--outputPath=$DEMO_ROOT/product-details.json"
echo "== Product details the installer found in its image: $(cat "$DEMO_ROOT/product-details.json")"

# --- Starting Install, as a double-click does.
LOG="$HOME_IN_ROOT/Library/Logs/Zadarizizo/RUV/ROZ.log"
LINES_BEFORE=$(wc -l < "$LOG" 2>/dev/null || echo 0)
echo "== Starting $INSTALL"
set +e
"$INSTALL"
CODE=$?
set -e
echo "== Install ended with exit code $CODE"

echo "== How far it got (this run's lines of $LOG):"
tail -n +"$((LINES_BEFORE + 1))" "$LOG" |
  grep -E "initialized|Mounted DMG path|stands in|window|[Ww]orkflow|Application ended" |
  sed -e 's/^[^|]*| //' -e 's/ | [0-9]\+ | [0-9]\+ | / | /' || true
echo
case "$CODE" in
  0)   echo "The run completed." ;;
  1)   echo "Initialisation failed." ;;
  250) echo "Start-up, configuration and initialisation ran; the parts marked \"stands in\"" \
            "above are not in this build yet, so no install happened (code 250: no workflow)." ;;
  *)   echo "The workflow ended with error $CODE (exit statuses keep the code's low 8 bits)." ;;
esac

"$ZADARIZIZO_TOOL_HDIUTIL" detach "$VOLUME" -quiet || true
echo "== Detached the volume. The private root stays for inspection: $DEMO_ROOT"
exit 0
