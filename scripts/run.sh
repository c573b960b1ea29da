#!/usr/bin/env bash
# Installs the dependencies, builds the product and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
export LANG=${LANG:-C.UTF-8}

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja
cmake --build "$BUILD_DIR"

echo
echo "Build finished in $BUILD_DIR."
echo "The application window is not built yet; run the test suite with:"
echo "    scripts/test.sh"
