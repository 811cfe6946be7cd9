#!/usr/bin/env bash
# Installs what the build and the checks need on a fresh Debian machine (apt-get when run as
# root); otherwise prints the exact command to run.
#   scripts/install-deps.sh [test] [bench] [package] [fuzz]
# test (the default): the tests, the benchmarks and the manual page check; bench: what running
# the scan benchmark needs besides (the sqlite3 tool it compares with); package: CPack's Debian
# generator (dpkg-shlibdeps and file for the dependency list) and lintian; fuzz: clang 14 with
# its sanitizer and libFuzzer runtime, and llvm-cov for the coverage of the fuzz inputs.
set -euo pipefail

packages=(cmake g++ make)
for group in "${@:-test}"; do
  case "$group" in
    test) packages+=(libgtest-dev libgmock-dev libbenchmark-dev faketime tmux groff-base) ;;
    bench) packages+=(libbenchmark-dev sqlite3) ;;
    package) packages+=(dpkg-dev file lintian) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
    *) echo "install-deps.sh: unknown group '$group' (test, bench, package, fuzz)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Run: sudo apt-get update && sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
