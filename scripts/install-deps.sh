#!/usr/bin/env bash
# Installs what the build and the checks need on a fresh Debian machine (apt-get when run as
# root); otherwise prints the exact command to run.
#   scripts/install-deps.sh [demo] [test] [bench] [package] [package-check] [fuzz]
# demo: the compiler and cmake alone; test (the default): the tests, the benchmarks, the manual
# page check, and the browser (Debian's chromium, with a font that has every code page 437 glyph,
# and Node.js to drive it) and tmux that show the rendered bulletins; bench: what running the
# scan benchmark needs besides (the sqlite3 tool it compares with); package: CPack's Debian
# generator (dpkg-shlibdeps and file for the dependency list); package-check: lintian, and
# systemd-analyze for the units; fuzz: clang 14 with its sanitizer and libFuzzer runtime, and
# llvm-cov for the coverage of the fuzz inputs.
set -euo pipefail

packages=(cmake g++ make)
browser=()
for group in "${@:-test}"; do
  case "$group" in
    demo) ;;
    test)
      packages+=(libgtest-dev libgmock-dev libbenchmark-dev faketime tmux groff-base)
      # The browser tests: installed as root; without root they are skipped where missing.
      browser+=(chromium fonts-dejavu-core)
      # Any Node.js will do; Debian's only where there is none.
      command -v node >/dev/null || browser+=(nodejs)
      ;;
    bench) packages+=(libbenchmark-dev sqlite3) ;;
    package) packages+=(dpkg-dev file) ;;
    package-check) packages+=(dpkg-dev file lintian systemd man-db) ;;
    fuzz) packages+=(clang-14 libclang-rt-14-dev llvm-14) ;;
    *)
      echo "install-deps.sh: unknown group '$group' (demo, test, bench, package, package-check, fuzz)" >&2
      exit 2
      ;;
  esac
done

not_installed() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}
mapfile -t missing < <(not_installed "${packages[@]}")
mapfile -t missing_browser < <(not_installed "${browser[@]}")
if [ "$(id -u)" -eq 0 ]; then
  missing+=("${missing_browser[@]}")
elif [ ${#missing_browser[@]} -gt 0 ]; then
  echo "Not installed: ${missing_browser[*]}; the browser tests will be skipped" \
    "(sudo apt-get install -y ${missing_browser[*]} installs them)" >&2
fi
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
