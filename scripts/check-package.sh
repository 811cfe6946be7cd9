#!/usr/bin/env bash
# Checks the Debian package in a build directory (the one joinbul3_*.deb there): lintian finds
# no error, it holds exactly the files a sysop gets, its programs run and its documents are the
# project's, and apt can install it. With --install (as root) it is installed on this machine
# with apt-get, used, and purged again.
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
check "lintian reports no error" lintian --fail-on error --display-info "$deb"

expected_files() {
  local files=(usr/bin/boardwriter usr/bin/joinbul3
    usr/share/doc/joinbul3/changelog.Debian.gz usr/share/doc/joinbul3/changelog.gz
    usr/share/doc/joinbul3/copyright usr/share/man/man1/joinbul3.1.gz)
  # The station tool, once it is built, goes beside the board writer.
  if [ -d tools/boardstation ]; then files+=(usr/bin/boardstation); fi
  printf '%s\n' "${files[@]}" | sort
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
check "the packaged boardwriter writes a demo board" \
  "$tmp/root/usr/bin/boardwriter" demo "$tmp/board" >/dev/null
check "the packaged copyright is LICENSE" cmp -s LICENSE "$doc/copyright"
check "the packaged changelog is CHANGELOG.md" cmp -s CHANGELOG.md <(gzip -dc "$doc/changelog.gz")
check "the packaged manual page is man/joinbul3.1" \
  cmp -s man/joinbul3.1 <(gzip -dc "$tmp/root/usr/share/man/man1/joinbul3.1.gz")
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
  check "man finds joinbul3(1)" test "$(man -w joinbul3)" = /usr/share/man/man1/joinbul3.1.gz
  check "the installed manual page renders without warnings" \
    test -z "$(man --warnings joinbul3 2>&1 >/dev/null)"
  check "apt-get purges the package" \
    env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq joinbul3
  check "nothing of the package is left" \
    test ! -e /usr/bin/joinbul3 -a ! -e /usr/share/doc/joinbul3 -a ! -e /usr/share/man/man1/joinbul3.1.gz
fi

checks_summary package
