#!/usr/bin/env bash
# joinbul3 as a user builds and installs it, checked from outside: a plain build that needs no
# GoogleTest, Google Benchmark or -Werror; exactly the files `cmake --install` and `make install`
# put under a prefix; the installed programs on a demo board; the README's cron example run as
# cron runs it, and the service template as systemd runs an instance, against the prefix; the
# manual pages; --help and --version. The Debian package and lintian are checked by `make package-check`: on a fresh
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
for program in src/main.cpp src/render_main.cpp tools/boardwriter/main.cpp; do
  check "the plain build compiles $program" grep -qx "$program" <<<"$compiled"
done
check "the plain build compiles nothing of tests/ or bench/" \
  test -z "$(grep -e '^tests/' -e '^bench/' <<<"$compiled")"
check "the plain build does not turn warnings into errors" \
  test -z "$(grep -e '-Werror' "$build/compile_commands.json")"

# What a prefix holds after an install: every file and link, relative to the prefix.
installed_files() { (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | sort); }
# On the PATH only what a sysop runs, each with its manual page; the board writer off it; the
# station tool not at all.
expected_files() {
  printf '%s\n' bin/joinbul3 bin/joinbul3-render libexec/joinbul3/boardwriter \
    lib/systemd/system/joinbul3@.service lib/systemd/system/joinbul3@.timer \
    share/doc/joinbul3/changelog share/doc/joinbul3/copyright \
    share/doc/joinbul3/examples/board.conf \
    share/man/man1/joinbul3.1 share/man/man1/joinbul3-render.1 | sort
}
installed_as_made() {
  local prefix=$1 page
  cmp -s LICENSE "$prefix/share/doc/joinbul3/copyright" &&
    cmp -s CHANGELOG.md "$prefix/share/doc/joinbul3/changelog" &&
    cmp -s dist/board.conf "$prefix/share/doc/joinbul3/examples/board.conf" &&
    test -x "$prefix/bin/joinbul3" -a -x "$prefix/bin/joinbul3-render" &&
    test -x "$prefix/libexec/joinbul3/boardwriter" || return 1
  for page in joinbul3.1 joinbul3-render.1; do
    cmp -s "man/$page" "$prefix/share/man/man1/$page" &&
      test "$(stat -c %a "$prefix/share/man/man1/$page")" = 644 || return 1
  done
}
# The units as written for the prefix: the service runs the prefix's joinbul3.
units_name_the_prefix() {
  local prefix=$1
  grep -qx "ExecStart=/usr/bin/env --chdir=\${JOINBUL3_BOARD_DIR} $prefix/bin/joinbul3 \${JOINBUL3_SCREEN_TYPE} \${JOINBUL3_BULLETIN}" \
    "$prefix/lib/systemd/system/joinbul3@.service" &&
    cmp -s dist/systemd/joinbul3@.timer.in "$prefix/lib/systemd/system/joinbul3@.timer"
}

echo "== cmake --install and make install"
prefix="$tmp/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
check "cmake --install installs exactly the listed files" \
  same_lines "installed files" "$(expected_files)" "$(installed_files "$prefix")"
check "the installed documents are the project's" installed_as_made "$prefix"
check "the installed units run the prefix's joinbul3" units_name_the_prefix "$prefix"
if command -v systemd-analyze >/dev/null; then
  check "systemd-analyze verify finds nothing in the installed units" \
    test -z "$(systemd-analyze verify --man=no "$prefix"/lib/systemd/system/joinbul3@.* 2>&1)"
fi
make --no-print-directory -s install PREFIX="$tmp/make-prefix" DIST_BUILD="$build" \
  JOBS="$jobs" >/dev/null
check "make install PREFIX=... installs exactly the listed files" \
  same_lines "installed files" "$(expected_files)" "$(installed_files "$tmp/make-prefix")"

echo "== the installed programs on a demo board"
# A clean environment, as cron gives: no TERM, so line mode.
run() { env -i PATH=/usr/bin:/bin HOME="$tmp" LANG=C "$@"; }
board="$tmp/board"
check "boardwriter demo writes a board" run "$prefix/libexec/joinbul3/boardwriter" demo "$board" \
  >/dev/null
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
status=0
(cd "$board" && run "$prefix/bin/joinbul3-render" --html BULL1.SCR -o BULL1.html 2>"$tmp/run.err") ||
  status=$?
check "joinbul3-render --html BULL1.SCR exits with 0 (was $status)" test "$status" -eq 0
check "the page's title is the bulletin's heading" \
  grep -q '<title>The Following NewUsers have been added to the system Since ' "$board/BULL1.html"

echo "== the README's cron example, as cron runs it"
# The example's board and prefix are the test's: /usr/local is the prefix, /srv/bbs is here.
mkdir -p "$tmp/srv/bbs/WC30/BULL"
run "$prefix/libexec/joinbul3/boardwriter" demo "$tmp/srv/bbs/WC30" >/dev/null
status=0
run_cron_example "$tmp/cron.out" "$tmp/cron.err" /usr/local "$prefix" /srv/bbs "$tmp/srv/bbs" ||
  status=$?
check "the cron line ends with 0 (was $status)" test "$status" -eq 0
check "cron has nothing to mail: $(head -c 300 "$tmp/cron.err")" test ! -s "$tmp/cron.err"
check "the cron line writes C:/WC30/BULL/BULL1.BBS, listing its count" \
  bulletin_lists_its_count "$tmp/srv/bbs/WC30/BULL/BULL1.BBS"
check "and BULL1.SCR beside it" test -s "$tmp/srv/bbs/WC30/BULL/BULL1.SCR"

echo "== the service template, as systemd runs an instance of it"
mkdir -p "$tmp/srv2/bbs/WC30/BULL"
run "$prefix/libexec/joinbul3/boardwriter" demo "$tmp/srv2/bbs/WC30" >/dev/null
sed "s|/srv/bbs|$tmp/srv2/bbs|g" "$prefix/share/doc/joinbul3/examples/board.conf" >"$tmp/main.conf"
status=0
run_unit_exec_start "$prefix/lib/systemd/system/joinbul3@.service" "$tmp/main.conf" \
  "$tmp/unit.out" "$tmp/unit.err" || status=$?
check "the instance of the example configuration ends with 0 (was $status)" test "$status" -eq 0
check "it writes nothing on standard error: $(head -c 300 "$tmp/unit.err")" test ! -s "$tmp/unit.err"
check "it writes the bulletin the configuration names" \
  bulletin_lists_its_count "$tmp/srv2/bbs/WC30/BULL/BULL1.BBS"

echo "== the manual pages"
for name in joinbul3 joinbul3-render; do
  page="$prefix/share/man/man1/$name.1"
  check "groff -ww -z -man gives no warning for $name(1)" test -z "$(groff -ww -z -man "$page" 2>&1)"
  if command -v man >/dev/null; then
    check "man --warnings -l gives no warning for $name(1)" \
      test -z "$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
    check "man finds $name(1) under the prefix" \
      test "$(MANPATH="$prefix/share/man" man -w "$name")" = "$page"
  fi
done
page="$prefix/share/man/man1/joinbul3.1"
sections=$(sed -n 's/^\.SH "*\([^"]*\)"*$/\1/p' "$page")
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS" EXAMPLES "SEE ALSO"; do
  check "the manual page has the section $section" grep -qx "$section" <<<"$sections"
done
for name in MAKEWILD.DAT ALLUSERS.DAT ALLUSERS.IX ALLUSERS.DIA JOINBUL3.DAT 'SOWRK.$$$' ERROR.LOG \
  JOINBUL3_DRIVE_C cron joinbul3@.service /etc/joinbul3/ 'joinbul3\-render'; do
  check "the manual page names $name" grep -qF "$name" "$page"
done

echo "== --help and --version"
for program in joinbul3 joinbul3-render; do
  for option in --help --version; do
    status=0
    run "$prefix/bin/$program" "$option" >"$tmp/out" 2>"$tmp/err" </dev/null || status=$?
    check "$program $option exits with 0 (was $status)" test "$status" -eq 0
    check "$program $option writes on standard output only" test -s "$tmp/out" -a ! -s "$tmp/err"
    cp "$tmp/out" "$tmp/$program$option"
  done
  check "$program --version shows the project version $version" \
    test "$(head -n 1 "$tmp/$program--version")" = "$program $version"
done
cp "$tmp/joinbul3--help" "$tmp/--help"
for mention in 'JOINBUL3_DRIVE_<letter>' NO_COLOR TERM LC_ALL LC_CTYPE LANG TMPDIR \
  'ERROR.LOG in the current directory' '  0 ' '  1 ' '  2 ' '  3 ' '  4 ' '  128+N '; do
  check "joinbul3 --help mentions '$mention'" grep -qF -- "$mention" "$tmp/--help"
done
status=0
run "$prefix/bin/joinbul3" --help x >"$tmp/out" 2>&1 || status=$?
check "joinbul3 --help x is still an invalid screen type, status 4" \
  test "$status" -eq 4 -a "$(head -n 1 "$tmp/out")" = "Invalid Screen Type"
check "CHANGELOG.md has an entry for $version" grep -q "^## \[\?$version\]\?" CHANGELOG.md

checks_summary install
