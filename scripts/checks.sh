# Sourced by the check scripts: each check is a command that succeeds or not; the summary line
# counts them, and the script fails when one did.
checks_passed=0
checks_failed=0

# check WHAT COMMAND [ARG...]: runs the command and names WHAT when it fails.
check() {
  local what=$1
  shift
  if "$@"; then
    checks_passed=$((checks_passed + 1))
  else
    checks_failed=$((checks_failed + 1))
    echo "FAILED: $what" >&2
  fi
}

# same_lines WHAT EXPECTED ACTUAL: two texts that must be equal; shows the difference if not.
same_lines() {
  if [ "$2" = "$3" ]; then return 0; fi
  echo "$1 differ (- expected, + actual):" >&2
  diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed -n 's/^[<>]/&/p' | sed 's/^</-/; s/^>/+/' >&2
  return 1
}

# checks_summary NAME: the closing line; the exit status says whether every check passed.
checks_summary() {
  echo "$1: $checks_passed passed, $checks_failed failed"
  [ "$checks_failed" -eq 0 ]
}
