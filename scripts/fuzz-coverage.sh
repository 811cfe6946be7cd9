#!/usr/bin/env bash
# Line coverage of src/isam (and of every library) by the fuzz inputs, with clang's source-based
# coverage:
#   scripts/fuzz-coverage.sh COVERAGE_BUILD_DIR [FUZZ_BUILD_DIR]
# replays the checked-in corpora and regressions, and the campaign's corpora under
# FUZZ_BUILD_DIR/corpus when there are any; the report is COVERAGE_BUILD_DIR/coverage.txt.
set -euo pipefail

build=${1:?coverage build dir}
campaign=${2:-}
cxx=${FUZZ_CXX:-clang++-14}
llvm_suffix=${LLVM_SUFFIX:--14}
root=$(cd "$(dirname "$0")/.." && pwd)
targets=(isam_walk save_replay config_paths work_file_sort)

cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DJOINBUL3_FUZZ_COVERAGE=ON -DBUILD_TESTING=OFF -DJOINBUL3_BENCH=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target "${targets[@]/#/replay_}"

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
objects=()
for t in "${targets[@]}"; do
  inputs=("$root/fuzz/corpus/$t" "$root/fuzz/regressions/$t")
  if [ -n "$campaign" ] && [ -d "$campaign/corpus/$t" ]; then inputs+=("$campaign/corpus/$t"); fi
  LLVM_PROFILE_FILE="$build/profiles/$t.profraw" "$build/fuzz/replay_$t" "${inputs[@]}" \
    2>/dev/null
  objects+=(-object "$build/fuzz/replay_$t")
done
"llvm-profdata$llvm_suffix" merge -sparse "$build"/profiles/*.profraw -o "$build/fuzz.profdata"
"llvm-cov$llvm_suffix" report "${objects[@]:1}" -instr-profile="$build/fuzz.profdata" \
  "$root/src/isam" >"$build/coverage-isam.txt"
"llvm-cov$llvm_suffix" report "${objects[@]:1}" -instr-profile="$build/fuzz.profdata" \
  "$root/src" >"$build/coverage.txt"
cat "$build/coverage-isam.txt"
echo "all of src/: $(tail -1 "$build/coverage.txt")"
