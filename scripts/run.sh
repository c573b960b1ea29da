#!/usr/bin/env bash
# Installs the dependencies, builds the product and runs its main job: until the application
# window exists, a scan of a synthetic sequence that ends in scan.ply.
set -euo pipefail
cd "$(dirname "$0")/.."
export LANG=${LANG:-C.UTF-8}

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja
cmake --build "$BUILD_DIR"

echo
echo "Build finished in $BUILD_DIR."

# A desk scene rendered along a short orbit (camera-to-world poses beside the frames), then
# reconstructed with the CPU engine; the volume is centred on the scene 900 mm ahead.
SCAN="$BUILD_DIR/bench/scan/scan"
SEQUENCE="$BUILD_DIR/synthetic-desk"
"$SCAN" --synthetic "$SEQUENCE" --frames 60
"$SCAN" "$SEQUENCE" --volume-size 1200 --volume-distance 900 --resolution 256 \
  --output scan.ply --json "$BUILD_DIR/scan.json"

echo
echo "The mesh is in scan.ply; the figures in $BUILD_DIR/scan.json."
echo "Run the test suite with:"
echo "    scripts/test.sh"
