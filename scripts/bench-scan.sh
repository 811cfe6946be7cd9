#!/usr/bin/env bash
# The scan's benchmarks in one run, its goals side by side at the end:
#   - whole scans of generated boards of 10,000, 100,000, 1,000,000 and 4,000,000 users beside
#     cat and SQLite (bench/scan_bench.cpp says how): seconds, users per second, peak RSS, CPU;
#   - the shared mode against the unshared one on 100,000 and 1,000,000 users, no other station;
#   - a sparse board, a board of deleted users, the console in window mode, and where a small
#     run's time goes (bench/goals_bench.cpp);
#   - the shared scan beside four stations writing without a pause (bench/writers_bench.cpp).
# Each runs pinned: the whole-scan programs to one idle CPU, the four stations and the scan to
# five. The load of the machine is said before and after, since other work on it changes every
# figure. Sizes given on the command line replace the whole-scan and shared defaults.
#   scripts/bench-scan.sh [BUILD_DIR] [--runs N] [USERS ...]
set -euo pipefail
build=${1:-build}
shift || true
sizes=()
args=("$@")
while (($#)); do
  if [[ $1 == --runs ]]; then shift 2 || break; continue; fi
  sizes+=("$1")
  shift
done

# The CPUs busy least over a second, from /proc/stat: the first one, and five for the stations.
quiet_cpus() {
  local -a before after
  mapfile -t before < <(grep '^cpu[0-9]' /proc/stat)
  sleep 1
  mapfile -t after < <(grep '^cpu[0-9]' /proc/stat)
  for i in "${!before[@]}"; do
    read -r name u1 n1 s1 i1 w1 q1 sq1 st1 _ <<<"${before[$i]}"
    read -r _ u2 n2 s2 i2 w2 q2 sq2 st2 _ <<<"${after[$i]}"
    local busy=$(((u2 + n2 + s2 + q2 + sq2 + st2) - (u1 + n1 + s1 + q1 + sq1 + st1)))
    local idle=$(((i2 + w2) - (i1 + w1)))
    echo "$((100 * busy / (busy + idle + 1))) ${name#cpu}"
  done | sort -n | awk '{print $2}'
}
mapfile -t cpus < <(quiet_cpus)
one=${cpus[0]}
five=$(IFS=,; echo "${cpus[*]:0:5}")
load() { echo "load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs"; }

log=$(mktemp)
trap 'rm -f "$log"' EXIT
echo "Pinned to CPU $one (the stations and their scans to CPUs $five); before: $(load)"
taskset -c "$one" "$build/bench/scan_bench" "$build" "${args[@]}" | tee -a "$log"
echo
taskset -c "$one" "$build/bench/shared_scan_bench" "$build" "${sizes[@]}" | tee -a "$log"
taskset -c "$one" "$build/bench/goals_bench" "$build" | tee -a "$log"
taskset -c "$five" "$build/bench/writers_bench" "$build" | tee -a "$log"
echo
echo "The goals, side by side (after: $(load)):"
grep '^goal: ' "$log" | sed 's/^goal: /  /'
