#!/usr/bin/env bash
# scripts/sanitize.sh [CTEST ARGUMENTS...]
# Builds the whole tree with the address and undefined-behaviour sanitizers into build-sanitize/
# (or SANITIZE_BUILD_DIR) and runs the test suite under a virtual X display, with SANITIZE_JOBS
# (default: all cores) compile jobs and tests at a time. Any sanitizer report
# fails its test. Leaks are suppressed only inside third-party libraries, each with its reason, in
# scripts/sanitize-leaks.supp. Not part of CI (it takes several times the normal suite's time): run
# it before closing work that touches readers, threads or memory.
set -euo pipefail
cd "$(dirname "$0")/.."
export LANG=C.UTF-8

bash scripts/install-deps.sh

BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
jobs=${SANITIZE_JOBS:-$(nproc)}
FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$FLAGS" -DCMAKE_CXX_FLAGS="$FLAGS" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined"
# The build runs instrumented tools of its own (the source packer, the picture generator); their
# exits are not what this run checks.
ASAN_OPTIONS=detect_leaks=0 cmake --build "$BUILD_DIR" --parallel "$jobs"

SUPPRESSIONS="$(pwd)/scripts/sanitize-leaks.supp"
# The Mesa driver of the virtual display is loaded into every test from the start, so that it is
# still mapped when the leak check runs at exit: Mesa unloads it when the display closes, its
# global state then looks like leaks with stacks in unmapped memory that no suppression can name.
# Preloaded, it comes before the sanitizer runtime in the library list, which is harmless here.
MESA_DRIVER="/usr/lib/$(gcc -print-multiarch)/dri/swrast_dri.so"
[ -f "$MESA_DRIVER" ] || { echo "sanitize.sh: $MESA_DRIVER is missing (libgl1-mesa-dri)" >&2; exit 1; }
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=0:detect_stack_use_after_return=0:verify_asan_link_order=0"
export LSAN_OPTIONS="suppressions=$SUPPRESSIONS:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cd "$BUILD_DIR"
# Only ctest and the tests get the driver preloaded, not the X server.
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" \
  env LD_PRELOAD="$MESA_DRIVER" ctest --output-on-failure --parallel "$jobs" --timeout 1800 "$@"
