#!/usr/bin/env bash
# Every figure of the analysis layer as a ratio against its peer, measured in
# the same run: co-occurrence features against scikit-image, grid search
# against libsvm's svm-train, the principal components against LAPACK,
# clustering against SciPy, a 1e6-point chart frame against QCustomPlot, and
# plate saving and loading against raw client calls (on a private server
# started here).
#
#   bench/run-analysis.sh [BUILD DIR]
#
# Installs the peers (bench/install-peers.sh), builds the benchmarks in a
# Release tree (default build-bench/), runs each, keeps its whole output in
# BUILD DIR/bench-logs/ and prints the ratio lines of all of them at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-bench}
logs=$dir/bench-logs

"$root/bench/install-peers.sh"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
benches=(bench_analysis bench_svm bench_workflow bench_clustering bench_charts bench_storage)
known=$(ninja -C "$dir" -t targets all)
targets=()
for b in "${benches[@]}"; do
  if grep -q "^$b:" <<<"$known"; then targets+=("$b"); fi
done
ninja -C "$dir" "${targets[@]}"
mkdir -p "$logs"

server=$(mktemp -d /tmp/sabrevo-bench-db.XXXXXX)
cleanup() { "$root/scripts/db-server.sh" stop "$server" >/dev/null 2>&1 || true; }
trap cleanup EXIT

# What each benchmark is run with.
args_for() {
  case $1 in
    bench_charts) echo "--benchmark_filter=/1000000/" ;;
    *) echo "" ;;
  esac
}

# A benchmark's own summary: its output without Google Benchmark's table
# (colour codes removed first: some reporters colour whatever the flag says).
summary() {
  sed 's/\x1b\[[0-9;]*m//g' "$1" |
    grep -vE '^(-+|Benchmark +Time|Running |Run on|CPU Caches|  L[123] |Load Average|QStandardPaths|\*\*\*WARNING|[0-9]{4}-[0-9]{2}-[0-9]{2}T)' |
    grep -vE '^\S+ +[0-9.]+ (ns|us|ms|s) +[0-9.]+ (ns|us|ms|s)' | grep -vE '^\s*$' || true
}

failed=()
for b in "${targets[@]}"; do
  echo "== $b"
  env_args=()
  if [ "$b" = bench_storage ]; then
    "$root/scripts/db-server.sh" start "$server" >/dev/null
    env_args=(SABREVO_DB_ENV="$server/db.env")
  fi
  # shellcheck disable=SC2046  # the arguments are a list
  if ! env "${env_args[@]}" QT_QPA_PLATFORM=offscreen "$dir/bench/$b" --benchmark_color=false $(args_for "$b") \
      >"$logs/$b.log" 2>&1; then
    failed+=("$b")
    tail -n 20 "$logs/$b.log" >&2
  fi
done

echo
echo "===== ratios against the peers (whole outputs in $logs)"
for b in "${targets[@]}"; do
  echo "--- $b"
  summary "$logs/$b.log"
done
for b in "${benches[@]}"; do
  [[ " ${targets[*]} " == *" $b "* ]] || echo "--- $b: not built (its peer is missing)"
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
