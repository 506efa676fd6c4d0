#!/usr/bin/env bash
# Peak memory of downloader-cli over a file of one huge line against a full image of
# about 46 KB, for --check and for a download into the simulated target: the reader
# keeps only a line's first characters, so the peak must stay within 1 MiB.
# The huge file is one data record, then one line of CHARACTERS characters, then the
# end record. The huge line is an extended linear address record of value 0 followed
# by hex digits: the download reads it in both passes and skips it, so the run still
# writes the data record and ends well, and --check notes it as a skipped record.
# Usage: huge-line.sh DOWNLOADER_CLI BOOTSIM HEXGEN [CHARACTERS]
set -euo pipefail

cli=${1:?downloader-cli path}
bootsim=${2:?bootsim path}
hexgen=${3:?hexgen path}
characters=${4:-300000000}
goal_kib=1024

work=$(mktemp -d /tmp/bench-huge-line-XXXXXX)
sim=
cleanup() {
  [[ -n $sim ]] && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$cli" "$work/downloader-cli"   # no Loader.INI beside it: only -p counts
"$hexgen" --records 1024 --output "$work/small.hex"
record=$(grep -m1 '^:......00' "$work/small.hex" | tr -d '\r')
printf '%s\r\n:00000001FF\r\n' "$record" >"$work/one.hex"
{
  printf '%s\r\n:02000004' "$record"
  head -c $(( characters - 9 )) /dev/zero | tr '\0' '0'
  printf '\r\n:00000001FF\r\n'
} >"$work/huge.hex"

check() {  # file -> peak RSS in KiB; the file must come out sendable
  /usr/bin/time -f %M -o "$work/rss.txt" "$work/downloader-cli" --check -q "$1" >"$work/report.txt" || true
  grep -q ': sendable' "$work/report.txt" || { echo "check failed: $(cat "$work/report.txt")" >&2; exit 1; }
  cat "$work/rss.txt"
}

download() {  # file, image the target must hold -> peak RSS in KiB
  local out="$work/target.out"
  rm -f "$out"
  "$bootsim" --timeout 120 --compare "$2" >"$out" 2>&1 &
  sim=$!
  for _ in $(seq 250); do
    [[ -s $out ]] && break
    sleep 0.02
  done
  /usr/bin/time -f %M -o "$work/rss.txt" "$work/downloader-cli" -q -p "$(head -1 "$out")" "$1" \
    2>"$work/status.txt" || { echo "download failed: $(cat "$work/status.txt")" >&2; exit 1; }
  wait "$sim" || true
  sim=
  grep -q '^image matches' "$out" || { echo "image differs: $(cat "$out")" >&2; exit 1; }
  cat "$work/rss.txt"
}

small_bytes=$(stat -c %s "$work/small.hex")
huge_bytes=$(stat -c %s "$work/huge.hex")
check_small=$(check "$work/small.hex")
check_huge=$(check "$work/huge.hex")
download_small=$(download "$work/small.hex" "$work/small.hex")
download_huge=$(download "$work/huge.hex" "$work/one.hex")

verdict=PASS
report() {  # what, small peak, huge peak
  local difference=$(( $3 - $2 ))
  local result=PASS
  (( difference > goal_kib )) && result=FAIL && verdict=FAIL
  printf '%-9s %s bytes: %s KiB, %s bytes (line of %s characters): %s KiB, difference %s KiB: %s\n' \
    "$1" "$small_bytes" "$2" "$huge_bytes" "$characters" "$3" "$difference" "$result"
}
echo "peak RSS (max resident set size), goal: the huge line's within $goal_kib KiB of the small file's"
report --check "$check_small" "$check_huge"
report download "$download_small" "$download_huge"
echo "$verdict"
[[ $verdict == PASS ]]
