#!/usr/bin/env bash
# Installs the dependencies, builds the product, writes a sample sequence the project makes itself
# (a desk corner rendered along a short orbit, as a ".tvs" file) and opens the application's
# window on it. Play shows the sequence; Start reconstruction scans it into a mesh.
set -euo pipefail
cd "$(dirname "$0")/.."
export LANG=${LANG:-C.UTF-8}

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja
# Only the application and the tool that writes the sample; scripts/test.sh builds the rest.
cmake --build "$BUILD_DIR" --target trellovan-dovra scan

APP="$BUILD_DIR/source/app/trellovan-dovra"
SCAN="$BUILD_DIR/bench/scan/scan"
SAMPLE="$BUILD_DIR/samples/desk.tvs"

# Written again whenever the tool that makes it was rebuilt.
if [ ! -s "$SAMPLE" ] || [ "$SCAN" -nt "$SAMPLE" ]; then
  "$SCAN" --synthetic "$SAMPLE"
fi
# An absolute path: the window keeps it in its recent files.
SAMPLE=$(realpath "$SAMPLE")

if [ ! -x "$APP" ]; then
  echo "run: the application $APP was not built" >&2
  exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display to open the window on; the sample is $SAMPLE, open it on a desktop with:" >&2
  echo "    $APP --workspace $SAMPLE" >&2
  exit 1
fi

echo
echo "Opening $SAMPLE. Run the test suite with:"
echo "    scripts/test.sh"
exec "$APP" --workspace "$SAMPLE"
