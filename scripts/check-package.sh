#!/usr/bin/env bash
# Checks the Debian package in a build directory (the one joinbul3_*.deb there): lintian finds
# no error and no warning but the one every first upload gets, it holds exactly the files a
# sysop gets, its programs run and its documents are the project's, and apt can install it. With
# --install (as root) it is installed on this machine with apt-get: systemd-analyze verifies its
# units, the README's cron example runs as cron runs it, then it is purged again.
#   scripts/check-package.sh BUILD_DIR [--install]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
source scripts/checks.sh
build=$(cd "$1" && pwd)
install=${2:-}

debs=("$build"/joinbul3_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  echo "check-package.sh: expected one joinbul3_*.deb in $build, found: ${debs[*]}" >&2
  exit 1
fi
deb=${debs[0]}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== lintian $(basename "$deb")"
# A package that is no upload to Debian closes no bug: the first-upload warning stays.
check "lintian reports no error and no warning" lintian --fail-on error,warning --display-info \
  --suppress-tags initial-upload-closes-no-bugs "$deb"

# On the PATH only what a sysop runs, each with its manual page; the board writer off it; the
# station tool not at all.
expected_files() {
  printf '%s\n' usr/bin/joinbul3 usr/bin/joinbul3-render usr/libexec/joinbul3/boardwriter \
    usr/lib/systemd/system/joinbul3@.service usr/lib/systemd/system/joinbul3@.timer \
    usr/share/doc/joinbul3/changelog.Debian.gz usr/share/doc/joinbul3/changelog.gz \
    usr/share/doc/joinbul3/copyright usr/share/doc/joinbul3/examples/board.conf \
    usr/share/man/man1/joinbul3.1.gz usr/share/man/man1/joinbul3-render.1.gz | sort
}
package_files() {
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./||; /[^/]$/p' | sort
}
check "the package holds exactly the listed files" \
  same_lines "package files" "$(expected_files)" "$(package_files)"

dpkg-deb -x "$deb" "$tmp/root"
doc="$tmp/root/usr/share/doc/joinbul3"
check "the packaged joinbul3 --version is $version" \
  test "$("$tmp/root/usr/bin/joinbul3" --version | head -n 1)" = "joinbul3 $version"
check "the packaged joinbul3-render --version is $version" \
  test "$("$tmp/root/usr/bin/joinbul3-render" --version | head -n 1)" = "joinbul3-render $version"
check "the packaged boardwriter writes a demo board" \
  "$tmp/root/usr/libexec/joinbul3/boardwriter" demo "$tmp/board" >/dev/null
check "the packaged copyright is LICENSE" cmp -s LICENSE "$doc/copyright"
check "the packaged changelog is CHANGELOG.md" cmp -s CHANGELOG.md <(gzip -dc "$doc/changelog.gz")
check "the packaged example configuration is dist/board.conf" \
  cmp -s dist/board.conf "$doc/examples/board.conf"
for page in joinbul3.1 joinbul3-render.1; do
  check "the packaged manual page is man/$page" \
    cmp -s "man/$page" <(gzip -dc "$tmp/root/usr/share/man/man1/$page.gz")
done
check "the packaged service runs /usr/bin/joinbul3" \
  grep -q "^ExecStart=/usr/bin/env --chdir=\${JOINBUL3_BOARD_DIR} /usr/bin/joinbul3 " \
  "$tmp/root/usr/lib/systemd/system/joinbul3@.service"
check "the Debian changelog names version $version-" \
  grep -q "^joinbul3 ($version-[0-9]*) " <(gzip -dc "$doc/changelog.Debian.gz")
check "apt can install the package with what this machine has" \
  apt-get install --simulate -qq "$deb" >/dev/null

if [ "$install" = --install ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "check-package.sh: --install needs root (apt-get install)" >&2
    exit 1
  fi
  if dpkg-query -W -f='${Status}' joinbul3 2>/dev/null | grep -q "install ok installed"; then
    echo "check-package.sh: joinbul3 is installed on this machine already; purge it first" >&2
    exit 1
  fi
  echo "== apt-get install $deb"
  trap 'apt-get purge -y -qq joinbul3 >/dev/null 2>&1 || true; rm -rf "$tmp"' EXIT
  check "apt-get installs the package" \
    env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb"
  check "/usr/bin/joinbul3 --version is $version" \
    test "$(/usr/bin/joinbul3 --version | head -n 1)" = "joinbul3 $version"
  for name in joinbul3 joinbul3-render; do
    check "man finds $name(1)" test "$(man -w "$name")" = "/usr/share/man/man1/$name.1.gz"
    check "the installed manual page $name(1) renders without warnings" \
      test -z "$(man --warnings "$name" 2>&1 >/dev/null)"
  done
  # An instance name stands in for the templates; the manual pages they name are installed.
  units=(/usr/lib/systemd/system/joinbul3@.service /usr/lib/systemd/system/joinbul3@.timer)
  verified=$(systemd-analyze verify "${units[@]}" 2>&1) || verified="$verified (status $?)"
  check "systemd-analyze verify finds nothing in the units: $verified" test -z "$verified"
  mkdir -p "$tmp/srv/bbs/WC30/BULL"
  /usr/libexec/joinbul3/boardwriter demo "$tmp/srv/bbs/WC30" >/dev/null
  status=0
  run_cron_example "$tmp/cron.out" "$tmp/cron.err" /srv/bbs "$tmp/srv/bbs" || status=$?
  check "the README's cron example runs /usr/bin/joinbul3 as cron does (status $status)" \
    test "$status" -eq 0 -a ! -s "$tmp/cron.err" -a -s "$tmp/srv/bbs/WC30/BULL/BULL1.SCR"
  check "apt-get purges the package" \
    env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq joinbul3
  for file in /usr/bin/joinbul3 /usr/bin/joinbul3-render /usr/libexec/joinbul3 /usr/share/doc/joinbul3 \
    /usr/share/man/man1/joinbul3.1.gz /usr/lib/systemd/system/joinbul3@.service; do
    check "nothing of the package is left: $file" test ! -e "$file"
  done
fi

checks_summary package
