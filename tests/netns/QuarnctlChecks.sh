# What the end-to-end quarnctl scripts share: a scratch folder, running quarnctl with its
# output kept, and the checks that count passes and failures. Sourced after the script
# has set `quarnctl` (the program) from its arguments.
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# The station's record store and settings in the scratch folder, not in the user's home.
export XDG_DATA_HOME=$out/data XDG_CONFIG_HOME=$out/config

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok      $1"; }
fail() {
  failed=$((failed + 1))
  echo "FAILED  $1"
  echo "  stdout:"; sed 's/^/    /' "$out/stdout"
  echo "  stderr:"; sed 's/^/    /' "$out/stderr"
}

# run ARGS...: quarnctl with its stdout, stderr and exit code kept for the checks.
run() {
  "$quarnctl" "$@" >"$out/stdout" 2>"$out/stderr"
  rc=$?
}

# check NAME EXPECTED_RC [PATTERN_IN_STDOUT [PATTERN_IN_STDERR]]: the last run's exit
# code, and fixed strings its output must hold.
check() {
  local name=$1 want=$2 stdout_has=${3:-} stderr_has=${4:-}
  if [ "$rc" -ne "$want" ]; then
    fail "$name: exit code $rc, expected $want"
  elif [ -n "$stdout_has" ] && ! grep -qF -- "$stdout_has" "$out/stdout"; then
    fail "$name: stdout lacks '$stdout_has'"
  elif [ -n "$stderr_has" ] && ! grep -qF -- "$stderr_has" "$out/stderr"; then
    fail "$name: stderr lacks '$stderr_has'"
  else
    pass "$name"
  fi
}

# check_json NAME PYTHON_CONDITION: the last run's stdout is one JSON document `d` for
# which the condition holds.
check_json() {
  local name=$1 condition=$2
  if python3 -c "import json, sys
d = json.load(sys.stdin)
sys.exit(0 if ($condition) else 1)" <"$out/stdout" 2>"$out/python"; then
    pass "$name"
  else
    cat "$out/python" >>"$out/stderr"
    fail "$name: JSON does not satisfy: $condition"
  fi
}

# The tally, and the script's exit status.
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
