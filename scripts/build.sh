#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh [DIR] [extra cmake args...] [-- targets...]
# Without targets it builds everything.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake_args=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do cmake_args+=("$1"); shift; done
[ $# -gt 0 ] && shift
cmake -S "$root" -B "$dir" -G Ninja "${cmake_args[@]}" >/dev/null
ninja -C "$dir" "$@"
