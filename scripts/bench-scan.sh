#!/usr/bin/env bash
# Whole scans of generated boards of 10,000, 100,000 and 1,000,000 users: seconds, users per
# second, peak RSS, and the ratio to reading the same files with cat. Then the shared mode against
# the unshared one on 100,000 and 1,000,000 users: seconds, system calls per user, and the ratios.
# Sizes given on the command line replace the defaults of both.
set -euo pipefail
build=${1:-build}
shift || true
"$build/bench/scan_bench" "$build" "$@"
"$build/bench/shared_scan_bench" "$build" "$@"
