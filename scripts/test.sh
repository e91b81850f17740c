#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build, the
# sanitizer build (ASan + UBSan) and a short bounded run of the fuzz targets.
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
"$root/scripts/install-deps.sh"

echo "== build"
"$root/scripts/build.sh" "$root/build"
echo "== tests"
ctest --test-dir "$root/build" --output-on-failure -j"$jobs"

echo "== sanitizer build"
"$root/scripts/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DSABREVO_SANITIZE=ON
echo "== sanitizer tests"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"

if [ -x "$root/scripts/fuzz.sh" ]; then
  echo "== fuzz"
  "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-20}"
fi
echo "All tests passed."
