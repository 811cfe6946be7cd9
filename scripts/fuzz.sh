#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs them all at once:
#   scripts/fuzz.sh BUILD_DIR SECONDS JOBS [TARGET...]
# Each target runs for SECONDS with JOBS forked workers, starting from its checked-in corpus and
# regressions; what it finds goes into BUILD_DIR/corpus/TARGET, a crash input into
# BUILD_DIR/crashes/TARGET/ (copy it to fuzz/regressions/TARGET/ once the fault is mended).
# The last line of each target's log, BUILD_DIR/logs/TARGET.log, has its executions.
set -euo pipefail

build=${1:?build dir}
seconds=${2:?seconds}
jobs=${3:?jobs}
shift 3
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(isam_walk save_replay config_paths work_file_sort)
cxx=${FUZZ_CXX:-clang++-14}
root=$(cd "$(dirname "$0")/.." && pwd)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJOINBUL3_FUZZ=ON -DBUILD_TESTING=OFF -DJOINBUL3_BENCH=OFF -DJOINBUL3_WERROR=ON >/dev/null
cmake --build "$build" -j "$((jobs * ${#targets[@]}))" --target "${targets[@]/#/fuzz_}"

# The inputs each target is given at most: a few boards' pages, a save log, a configuration
# record, a work file of 52 entries.
declare -A max_len=([isam_walk]=32768 [save_replay]=4096 [config_paths]=6000 [work_file_sort]=4096)

mkdir -p "$build/logs"
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  # A single allocation above 64 MiB is a fault: memory stays bounded whatever a file claims.
  "$build/fuzz/fuzz_$t" -fork="$jobs" -max_total_time="$seconds" -max_len="${max_len[$t]}" \
    -malloc_limit_mb=64 -rss_limit_mb=1024 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$t/" \
    "$build/corpus/$t" "$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t" \
    >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then status=ok; else status=FAILED; failed=1; fi
  last=$(grep -E '^#[0-9]+' "$build/logs/$t.log" | tail -1 || true)
  echo "$t: $status; $last; corpus $(find "$build/corpus/$t" -type f | wc -l) files;" \
    "crashes $(find "$build/crashes/$t" -type f | wc -l)"
done
exit "$failed"
