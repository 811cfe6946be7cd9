#!/usr/bin/env bash
# joinbul3 as a user builds and installs it, checked from outside: a plain build that needs no
# GoogleTest, Google Benchmark or -Werror; exactly the files `cmake --install` and `make install`
# put under a prefix; the installed programs on a demo board; the manual page; --help and
# --version. The Debian package and lintian are checked by `make package-check`: on a fresh
# machine lintian alone pulls in over a hundred packages.
#   scripts/check-install.sh [BUILD_DIR [JOBS]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/checks.sh
build=${1:-build-dist}
jobs=${2:-2}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== plain build in $build (no tests, no benchmarks, no GoogleTest)"
# -U: the default of the option, whatever an earlier configuration of this tree chose.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DJOINBUL3_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -UJOINBUL3_WERROR
cmake --build "$build" -j "$jobs"
build=$(cd "$build" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
compiled=$(sed -n 's|^ *"file": "'"$root"'/\(.*\)",*$|\1|p' "$build/compile_commands.json" | sort)
check "the project version is set ($version)" test -n "$version"
for program in src/main.cpp tools/boardwriter/main.cpp; do
  check "the plain build compiles $program" grep -qx "$program" <<<"$compiled"
done
check "the plain build compiles nothing of tests/ or bench/" \
  test -z "$(grep -e '^tests/' -e '^bench/' <<<"$compiled")"
check "the plain build does not turn warnings into errors" \
  test -z "$(grep -e '-Werror' "$build/compile_commands.json")"

# What a prefix holds after an install: every file and link, relative to the prefix.
installed_files() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | sort); }
expected_files() {
  local files=(bin/boardwriter bin/joinbul3
    share/doc/joinbul3/changelog share/doc/joinbul3/copyright share/man/man1/joinbul3.1)
  # The station tool, once it is built, goes beside the board writer.
  if [ -d tools/boardstation ]; then files+=(bin/boardstation); fi
  printf '%s\n' "${files[@]}" | sort
}
installed_as_made() {
  local prefix=$1
  cmp -s LICENSE "$prefix/share/doc/joinbul3/copyright" &&
    cmp -s CHANGELOG.md "$prefix/share/doc/joinbul3/changelog" &&
    cmp -s man/joinbul3.1 "$prefix/share/man/man1/joinbul3.1" &&
    test -x "$prefix/bin/joinbul3" -a -x "$prefix/bin/boardwriter" &&
    test "$(stat -c %a "$prefix/share/man/man1/joinbul3.1")" = 644
}

echo "== cmake --install and make install"
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
check "cmake --install installs exactly the listed files" \
  same_lines "installed files" "$(expected_files)" "$(installed_files "$prefix")"
check "the installed documents are the project's" installed_as_made "$prefix"
make --no-print-directory -s install PREFIX="$tmp/make-prefix" DIST_BUILD="$build" \
  JOBS="$jobs" >/dev/null
check "make install PREFIX=... installs exactly the listed files" \
  same_lines "installed files" "$(expected_files)" "$(installed_files "$tmp/make-prefix")"

echo "== the installed programs on a demo board"
# A clean environment, as cron gives: no TERM, so line mode.
run() { env -i PATH=/usr/bin:/bin HOME="$tmp" LANG=C "$@"; }
board="$tmp/board"
check "boardwriter demo writes a board" run "$prefix/bin/boardwriter" demo "$board" >/dev/null
status=0
(cd "$board" && run "$prefix/bin/joinbul3" 2 BULL1 </dev/null >"$tmp/run.out" 2>"$tmp/run.err") ||
  status=$?
check "joinbul3 2 BULL1 exits with 0 (was $status)" test "$status" -eq 0
check "the run writes nothing on standard error" test ! -s "$tmp/run.err"
check "the run leaves the two bulletins and no work file or error log" \
  same_lines "board files" "$(printf '%s\n' ALLUSERS.DAT ALLUSERS.IX BULL1.BBS BULL1.SCR MAKEWILD.DAT)" \
  "$(ls "$board")"
# The count line of the bulletin against the user lines above it (each ends in a join date).
bulletin_lists_its_count() {
  local count lines
  count=$(sed -n 's/.*There have been \([0-9]*\) New Users added to this System.*/\1/p' "$1")
  lines=$(grep -c '[0-9][0-9]/[0-9][0-9]/[0-9][0-9]'$'\r''$' "$1")
  test -n "$count" && test "$count" -gt 0 && test "$count" -eq "$lines"
}
check "BULL1.BBS lists as many new users as its count line says" \
  bulletin_lists_its_count "$board/BULL1.BBS"
check "BULL1.SCR holds ANSI colour sequences" grep -q $'\x1B\\[' "$board/BULL1.SCR"

echo "== the manual page"
page="$prefix/share/man/man1/joinbul3.1"
check "groff -ww -z -man gives no warning" test -z "$(groff -ww -z -man "$page" 2>&1)"
if command -v man >/dev/null; then
  check "man --warnings -l gives no warning" \
    test -z "$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  check "man finds joinbul3(1) under the prefix" \
    test "$(MANPATH="$prefix/share/man" man -w joinbul3)" = "$page"
fi
sections=$(sed -n 's/^\.SH "*\([^"]*\)"*$/\1/p' "$page")
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  check "the manual page has the section $section" grep -qx "$section" <<<"$sections"
done
for name in MAKEWILD.DAT ALLUSERS.DAT ALLUSERS.IX ALLUSERS.DIA JOINBUL3.DAT 'SOWRK.$$$' ERROR.LOG \
  JOINBUL3_DRIVE_C cron; do
  check "the manual page names $name" grep -qF "$name" "$page"
done

echo "== --help and --version"
for option in --help --version; do
  status=0
  run "$prefix/bin/joinbul3" "$option" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
  check "joinbul3 $option exits with 0 (was $status)" test "$status" -eq 0
  check "joinbul3 $option writes on standard output only" test -s "$tmp/out" -a ! -s "$tmp/err"
  cp "$tmp/out" "$tmp/$option"
done
check "joinbul3 --version shows the project version $version" \
  test "$(head -n 1 "$tmp/--version")" = "joinbul3 $version"
for mention in 'JOINBUL3_DRIVE_<letter>' NO_COLOR TERM LC_ALL LC_CTYPE LANG TMPDIR \
  'ERROR.LOG in the current directory' '  0 ' '  1 ' '  2 ' '  3 ' '  4 ' '  128+N '; do
  check "joinbul3 --help mentions '$mention'" grep -qF -- "$mention" "$tmp/--help"
done
status=0
run "$prefix/bin/joinbul3" --help x >"$tmp/out" 2>&1 || status=$?
check "joinbul3 --help x is still an invalid screen type, status 0" \
  test "$status" -eq 0 -a "$(head -n 1 "$tmp/out")" = "Invalid Screen Type"
check "CHANGELOG.md has an entry for $version" grep -q "^## \[\?$version\]\?" CHANGELOG.md

checks_summary install
