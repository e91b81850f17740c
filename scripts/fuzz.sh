#!/usr/bin/env bash
# Builds every fuzz/fuzz_*.cpp as a libFuzzer target (clang++, ASan + UBSan)
# into build-fuzz/ and runs each for a bounded time.
#
#   scripts/fuzz.sh [seconds]     seconds per target, default 20
#
# A target names the project sources it needs on a line of its own:
#   // fuzz-sources: runtime/Streamtools.cpp runtime/AnsiCodec.cpp
# and links Qt Core. A target that needs more names pkg-config modules and
# plain linker options on lines of their own:
#   // fuzz-pkgs: Qt6Gui zlib
#   // fuzz-libs: -lalglib
# Seeds are read from fuzz/corpus/<name>/ (name without
# the fuzz_ prefix) and never written to; inputs found while fuzzing go to
# build-fuzz/corpus/<name>/, crash inputs to build-fuzz/artifacts/.
#
# Environment: FUZZ_BUILD_DIR (default build-fuzz), CXX_FUZZ (default
# clang++), FUZZ_ARGS (extra libFuzzer options).
# Exits non-zero when a target does not build or a run finds a crash.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-20}
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
cxx=${CXX_FUZZ:-clang++}

[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: $0 [seconds > 0]" >&2; exit 2; }
command -v "$cxx" >/dev/null || { echo "fuzz: $cxx not found (scripts/install-deps.sh installs clang)" >&2; exit 1; }
qt_flags=$(pkg-config --cflags --libs Qt6Core) || { echo "fuzz: pkg-config finds no Qt6Core" >&2; exit 1; }

shopt -s nullglob
targets=("$root"/fuzz/fuzz_*.cpp)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets in $root/fuzz"
  exit 0
fi

mkdir -p "$out/artifacts"
failed=()
for src in "${targets[@]}"; do
  target=$(basename "$src" .cpp)
  name=${target#fuzz_}
  read -r -a sources <<<"$(sed -n 's|^// fuzz-sources:||p' "$src" | tr '\n' ' ')"
  paths=()
  for f in "${sources[@]}"; do paths+=("$root/$f"); done
  read -r -a pkgs <<<"$(sed -n 's|^// fuzz-pkgs:||p' "$src" | tr '\n' ' ')"
  read -r -a libs <<<"$(sed -n 's|^// fuzz-libs:||p' "$src" | tr '\n' ' ')"
  pkg_flags=""
  if [ ${#pkgs[@]} -gt 0 ] && ! pkg_flags=$(pkg-config --cflags --libs "${pkgs[@]}"); then
    failed+=("$target (pkg-config ${pkgs[*]})")
    continue
  fi

  echo "== $target: building"
  # shellcheck disable=SC2086  # qt_flags and pkg_flags are lists of options
  if ! "$cxx" -std=c++20 -g -O1 -fPIC -fno-omit-frame-pointer \
      -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      -Wall -Wextra -I"$root" "$src" "${paths[@]}" $qt_flags $pkg_flags "${libs[@]}" -o "$out/$target"; then
    failed+=("$target (build)")
    continue
  fi

  work="$out/corpus/$name"
  mkdir -p "$work"
  dirs=("$work")
  [ -d "$root/fuzz/corpus/$name" ] && dirs+=("$root/fuzz/corpus/$name")

  echo "== $target: fuzzing for ${seconds}s"
  # A reader that sizes anything from a bad count goes past the malloc limit
  # and counts as a crash.
  # shellcheck disable=SC2086  # FUZZ_ARGS is a list of options
  if ! "$out/$target" -max_total_time="$seconds" -timeout=10 -malloc_limit_mb=256 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" ${FUZZ_ARGS:-} "${dirs[@]}" \
      >"$out/$target.log" 2>&1; then
    tail -n 60 "$out/$target.log" >&2
    failed+=("$target")
    continue
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$out/$target.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (logs and crash inputs in $out)" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} target(s) ran ${seconds}s without a crash"
