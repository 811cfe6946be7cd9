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

# The cron example of README.md: the indented lines of the block after its marker comment.
readme_cron_lines() {
  awk '/<!-- The cron example/ { marked = 1; next }
       marked && /^    / { print substr($0, 5); inside = 1; next }
       marked && inside { exit }' README.md
}

# run_cron_example OUT ERR [FROM TO]...: runs the README's cron example as cron runs it: in a
# clean environment (HOME, LOGNAME, SHELL, cron's PATH=/usr/bin:/bin and then the crontab's own
# variables), the command of its schedule line through /bin/sh -c. Each FROM in the lines is
# replaced by its TO first (an install's prefix, the board's place). Standard output goes to
# OUT, standard error (what cron mails) to ERR; the status is the command's.
run_cron_example() {
  local out=$1 err=$2 lines
  shift 2
  lines=$(readme_cron_lines)
  while (($# >= 2)); do
    lines=${lines//"$1"/"$2"}
    shift 2
  done
  local vars=() command="" line
  while IFS= read -r line; do
    if [[ $line =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; then
      vars+=("$line")
    elif [[ -n $line ]]; then
      command=$(sed -E 's/^([^ ]+ +){5}//' <<<"$line")
    fi
  done <<<"$lines"
  [ -n "$command" ] || { echo "no schedule line in the README's cron example" >&2; return 99; }
  env -i HOME="${TMPDIR:-/tmp}" LOGNAME="$(id -un)" SHELL=/bin/sh PATH=/usr/bin:/bin "${vars[@]}" \
    /bin/sh -c "$command" >"$out" 2>"$err"
}

# run_unit_exec_start UNIT CONF OUT ERR: runs the ExecStart line of UNIT as systemd runs it for an
# instance whose EnvironmentFile is CONF: CONF's variables in a clean environment, each ${NAME}
# of the line replaced by NAME's value as one argument, no shell.
run_unit_exec_start() {
  local unit=$1 conf=$2 out=$3 err=$4 line word
  line=$(sed -n 's/^ExecStart=//p' "$unit")
  local -A values=()
  local vars=() argv=() words=()
  while IFS= read -r line_of_conf; do
    [[ $line_of_conf =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] || continue
    values[${BASH_REMATCH[1]}]=${BASH_REMATCH[2]}
    vars+=("$line_of_conf")
  done <"$conf"
  read -ra words <<<"$line"
  for word in "${words[@]}"; do
    while [[ $word =~ \$\{([A-Za-z_][A-Za-z0-9_]*)\} ]]; do
      word=${word/"${BASH_REMATCH[0]}"/"${values[${BASH_REMATCH[1]}]:-}"}
    done
    argv+=("$word")
  done
  env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${vars[@]}" \
    "${argv[@]}" >"$out" 2>"$err"
}
