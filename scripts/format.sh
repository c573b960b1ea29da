#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format (--check, the default: lists the files that do
# not and exits 1) or rewrites them in place (--fix). The OpenCL kernels in resources/ are left as
# they are.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:---check}
case "$mode" in
  --check|--fix) ;;
  *) echo "usage: scripts/format.sh [--check|--fix]" >&2; exit 2 ;;
esac
if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is missing (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

mapfile -t files < <(find source tests bench fuzz tools -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
if [[ "$mode" == --fix ]]; then
  clang-format -i "${files[@]}"
  echo "format: ${#files[@]} files formatted"
  exit 0
fi

bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
  printf 'format: not formatted: %s\n' "${bad[@]}" >&2
  echo "format: ${#bad[@]} of ${#files[@]} files differ from .clang-format; run scripts/format.sh --fix" >&2
  exit 1
fi
echo "format: ${#files[@]} files follow .clang-format"
