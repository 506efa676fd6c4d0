#!/usr/bin/env bash
# The build's progress as scripts/build shows it in a log: a line at every 10 %, the
# compiler's own lines passed through, and nothing at all for a build with nothing to do.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/build-progress.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

ninja_lines() {  # total: Ninja's lines of a build of that many steps, one error among them
  local total=$1
  echo "[0/2] Re-checking globbed directories..."
  for i in $(seq 1 "$total"); do
    echo "[$i/$total] Building CXX object step$i.o"
    [ "$i" -eq 7 ] && echo "step7.cpp:1:1: error: something"
  done
  return 0
}

out=$(ninja_lines 40 | build_progress 2>"${TMPDIR:-/tmp}/progress.$$")
err=$(cat "${TMPDIR:-/tmp}/progress.$$"); rm -f "${TMPDIR:-/tmp}/progress.$$"
[ "$out" = "step7.cpp:1:1: error: something" ] || fail "compiler line not passed through: '$out'"
expected=""
for p in 10 20 30 40 50 60 70 80 90 100; do
  expected+="build: $p % ($(( p * 40 / 100 )) of 40 steps)"$'\n'
done
[ "$err"$'\n' = "$expected" ] || fail "progress lines: got
$err"

# Nothing to do: CMake's check and Ninja's word only, and nothing is printed.
quiet=$(printf '%s\n' "[0/2] Re-checking globbed directories..." "ninja: no work to do." | build_progress 2>&1)
[ -z "$quiet" ] || fail "a build with nothing to do printed: '$quiet'"
echo "build progress: ok"
