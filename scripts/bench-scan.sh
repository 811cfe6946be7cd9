#!/usr/bin/env bash
# Whole scans of generated boards of 10,000, 100,000 and 1,000,000 users: seconds, users per
# second, peak RSS, and the ratio to reading the same files with cat.
set -euo pipefail
build=${1:-build}
shift || true
"$build/bench/scan_bench" "$build" "$@"
