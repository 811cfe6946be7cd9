#!/usr/bin/env bash
# Builds the Debian package as Debian builds its own: the programs alone (no tests, no
# benchmarks), compiled and linked with the flags dpkg-buildflags gives for full hardening, then
# `cpack -G DEB`. The package is the one joinbul3_*.deb in the build directory.
#   scripts/build-package.sh [BUILD_DIR [JOBS]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-deb}
jobs=${2:-2}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DJOINBUL3_BENCH=OFF \
  -UJOINBUL3_WERROR \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build" -j "$jobs"
rm -f "$build"/joinbul3_*.deb
(cd "$build" && cpack -G DEB)
