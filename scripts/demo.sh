#!/usr/bin/env bash
# Writes a demo board into a fresh folder under the build directory, runs `joinbul3 2 BULL1` on
# it from there and shows the two bulletins.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
board="$build/demo-board"
rm -rf "$board"
mkdir -p "$board"
"$build/boardwriter" demo "$board"

cd "$board"
echo "== joinbul3 2 BULL1   (in $board)"
"$build/joinbul3" 2 BULL1
echo

# The board writes code page 437; show it as UTF-8 when the terminal's locale is.
codeset=""
for v in "${LC_ALL:-}" "${LC_CTYPE:-}" "${LANG:-}"; do
  if [ -n "$v" ]; then codeset=$v; break; fi
done
codeset=${codeset#*.}; codeset=${codeset%%@*}
show() {
  case "${codeset,,}" in
    utf-8|utf8) iconv -f CP437 -t UTF-8 "$1" ;;
    *) cat "$1" ;;
  esac
}

echo "== BULL1.BBS"
show BULL1.BBS
echo "== BULL1.SCR"
show BULL1.SCR
echo
