#!/usr/bin/env bash
# joinbul3 describes itself in its own terms: what it does and guarantees, never measured against
# another program. Fails, naming each line, when a document or a comment slips back.
set -uo pipefail
cd "$(dirname "$0")/.."
status=0

docs=$(grep -n -i -E "the original|original's|as designed|the design's" \
  README.md CHANGELOG.md man/* 2>/dev/null)
comments=$(grep -rn -i -E "(//|/\*|^ *\*|#).*the original" \
  --include='*.cpp' --include='*.h' --include='CMakeLists.txt' src tests tools bench fuzz \
  2>/dev/null)

for found in "$docs" "$comments"; do
  if [ -n "$found" ]; then
    printf '%s\n' "$found" | sed 's/^/words: /' >&2
    status=1
  fi
done
if [ "$status" -ne 0 ]; then
  echo "check-words: say what joinbul3 does, not how another program did it" >&2
else
  echo "check-words: the documents and comments describe joinbul3 in its own terms"
fi
exit "$status"
