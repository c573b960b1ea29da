#!/usr/bin/env bash
# Installs the dependencies, builds everything and runs every test (GL tests on a virtual X display).
set -euo pipefail
cd "$(dirname "$0")/.."
export LANG=C.UTF-8

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja
cmake --build "$BUILD_DIR"

jobs=$(nproc)
cd "$BUILD_DIR"
# -noreset: the server otherwise resets whenever its last client leaves, and a test starting
# just then cannot connect.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  ctest --output-on-failure --parallel "$jobs" --timeout 900
