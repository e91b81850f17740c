#!/usr/bin/env bash
# Builds every fuzz target (fuzz/fuzz_*.cpp) as a libFuzzer binary with
# clang, ASan and UBSan (a CMake tree configured with -DSABREVO_FUZZ=ON in
# build-fuzz/) and runs each for a bounded time.
#
#   scripts/fuzz.sh [seconds]     seconds per target, default 20
#
# fuzz/CMakeLists.txt declares the targets and the library each links. Seeds
# are read from fuzz/corpus/<name>/ (name without the fuzz_ prefix) and never
# written to; inputs found while fuzzing go to build-fuzz/corpus/<name>/,
# crash inputs to build-fuzz/artifacts/. A crash input, once fixed, joins
# fuzz/corpus/<name>/ as a regression seed: the normal and the sanitizer
# builds replay every seed as the ctest test fuzz_<name>_seeds, and a crash
# input replays on its own with build/fuzz/fuzz_<name> <file>.
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), CXX_FUZZ (default
# clang++; CC_FUZZ, the C compiler, defaults to its clang), FUZZ_ARGS (extra
# libFuzzer options).
# Exits non-zero when a target does not build or a run finds a crash.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
cc=${CC_FUZZ:-${cxx/clang++/clang}}

[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [seconds > 0]" >&2; exit 2; }
for tool in "$cxx" "$cc"; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool not found (scripts/install-deps.sh installs clang)" >&2; exit 1; }
done

shopt -s nullglob
targets=("$root"/fuzz/fuzz_*.cpp)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $root/fuzz"
  exit 0
fi

echo "== configuring $out"
mkdir -p "$out/artifacts"
# -O1 keeps the asserts and runs fast enough.
if ! cmake -S "$root" -B "$out" -G Ninja -DSABREVO_FUZZ=ON \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    >"$out/configure.log" 2>&1; then
  cat "$out/configure.log" >&2
  echo "fuzz: FAILED: configuring $out" >&2
  exit 1
fi

failed=()
ran=()
# The targets run side by side, one a core; each leaves its exit status in a
# file, so waiting for a free core never loses one.
cores=$(nproc)
for src in "${targets[@]}"; do
  target=$(basename "$src" .cpp)
  name=${target#fuzz_}

  echo "== $target: building"
  if ! cmake --build "$out" --target "$target" >"$out/$target.build.log" 2>&1; then
    tail -n 60 "$out/$target.build.log" >&2
    failed+=("$target (build)")
    continue
  fi

  work="$out/corpus/$name"
  mkdir -p "$work"
  dirs=("$work")
  [ -d "$root/fuzz/corpus/$name" ] && dirs+=("$root/fuzz/corpus/$name")

  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do wait -n || true; done
  echo "== $target: fuzzing for ${seconds}s"
  rm -f "$out/$target.status"
  # A reader that sizes anything from a bad count goes past the malloc limit
  # and counts as a crash (the replay of the seeds keeps the same limit).
  # shellcheck disable=SC2086  # FUZZ_ARGS is a list of options
  ( status=0
    "$out/fuzz/$target" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=256 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" ${FUZZ_ARGS:-} "${dirs[@]}" \
      >"$out/$target.log" 2>&1 || status=$?
    echo "$status" >"$out/$target.status" ) &
  ran+=("$target")
done
wait

for target in "${ran[@]}"; do
  if [ "$(cat "$out/$target.status" 2>/dev/null)" != 0 ]; then
    echo "== $target: FAILED" >&2
    tail -n 60 "$out/$target.log" >&2
    failed+=("$target")
    continue
  fi
  echo "== $target: done"
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$out/$target.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (logs and crash inputs in $out)" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} target(s) ran ${seconds}s without a crash"
