#!/usr/bin/env bash
# Memory and time of downloader-cli --check on a large HEX file against a small one:
# the check streams the file, so its peak memory must not grow with the file.
# Usage: check-large.sh DOWNLOADER_CLI HEXGEN [MEGABYTES]
set -euo pipefail

cli=${1:?downloader-cli path}
hexgen=${2:?hexgen path}
megabytes=${3:-200}

work=$(mktemp -d /tmp/bench-check-XXXXXX)
trap 'rm -rf "$work"' EXIT

# A full image's records without the end record, repeated until the file is large
# enough: every copy overlaps the first, so the findings' cap is exercised too.
"$hexgen" --records 1024 --output "$work/one.hex"
grep -v '^:00000001FF' "$work/one.hex" >"$work/body.hex"
body=$(stat -c %s "$work/body.hex")
copies=$(( megabytes * 1024 * 1024 / body + 1 ))
# 64 copies to a chunk, by doubling, then as many chunks as it takes.
cp "$work/body.hex" "$work/chunk.hex"
for _ in 1 2 3 4 5 6; do cat "$work/chunk.hex" "$work/chunk.hex" >"$work/double.hex"; mv "$work/double.hex" "$work/chunk.hex"; done
{ cat "$work/body.hex"; echo ':00000001FF'; } >"$work/small.hex"
{ for _ in $(seq $(( (copies + 63) / 64 ))); do cat "$work/chunk.hex"; done; echo ':00000001FF'; } >"$work/large.hex"

measure() {  # file -> "max_rss_kb seconds"
  /usr/bin/time -v "$cli" --check -q "$1" >"$work/report.txt" 2>"$work/time.txt" || true
  local rss seconds
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' "$work/time.txt")
  echo "$rss $seconds"
}
read -r small_rss small_time < <(measure "$work/small.hex")
read -r large_rss large_time < <(measure "$work/large.hex")
printf 'check of %s bytes: max RSS %s KiB, wall %s\n' "$(stat -c %s "$work/small.hex")" "$small_rss" "$small_time"
printf 'check of %s bytes: max RSS %s KiB, wall %s\n' "$(stat -c %s "$work/large.hex")" "$large_rss" "$large_time"
tail -3 "$work/report.txt"
awk -v a="$small_rss" -v b="$large_rss" 'BEGIN { printf "large / small RSS: %.2f\n", b / a }'
