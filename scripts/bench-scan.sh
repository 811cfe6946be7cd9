#!/usr/bin/env bash
# Whole scans of generated boards of 10,000, 100,000, 1,000,000 and 4,000,000 users: seconds,
# users per second, peak RSS, CPU per user, and the ratios to reading the same files with cat and
# to SQLite answering the same question over the same rows (bench/scan_bench.cpp says how).
#   scripts/bench-scan.sh [BUILD_DIR] [--runs N] [USERS ...]
set -euo pipefail
build=${1:-build}
shift || true
"$build/bench/scan_bench" "$build" "$@"
