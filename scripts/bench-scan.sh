#!/usr/bin/env bash
# Whole scans of generated boards of 10,000, 100,000, 1,000,000 and 4,000,000 users: seconds,
# users per second, peak RSS, CPU per user, and the ratios to reading the same files with cat and
# to SQLite answering the same question over the same rows (bench/scan_bench.cpp says how). Then
# the shared mode against the unshared one on 100,000 and 1,000,000 users: seconds, system calls
# per user, and the ratios. Sizes given on the command line replace the defaults of both.
#   scripts/bench-scan.sh [BUILD_DIR] [--runs N] [USERS ...]
set -euo pipefail
build=${1:-build}
shift || true
"$build/bench/scan_bench" "$build" "$@"
sizes=()
while (($#)); do
  if [[ $1 == --runs ]]; then shift 2 || break; continue; fi
  sizes+=("$1")
  shift
done
"$build/bench/shared_scan_bench" "$build" "${sizes[@]}"
