# Named checks for the package checks, sourced by them: `check NAME COMMAND...` runs one
# check and counts it; `checks_summary WHAT` prints the tally and fails when any failed.
passed=0
failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name" >&2
  fi
}

checks_summary() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
