#!/usr/bin/env bash
# Wall time of downloader-cli programming a full image (0x2000 words, 1024 records)
# into a paced simulated target, without and with --trace, in alternating rounds;
# every image is checked against the file. The trace must cost under 1 %.
# Usage: trace-overhead.sh DOWNLOADER_CLI BOOTSIM HEXGEN [ROUNDS]
set -euo pipefail

cli=${1:?downloader-cli path}
bootsim=${2:?bootsim path}
hexgen=${3:?hexgen path}
rounds=${4:-5}

work=$(mktemp -d)
sim=
cleanup() {
  [[ -n $sim ]] && kill "$sim" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$cli" "$work/downloader-cli"   # no Loader.INI beside it: only -p counts
"$hexgen" --records 1024 --output "$work/image.hex"

# One download; prints its wall time and the program's CPU time (user + system) in
# seconds. Arguments: extra options.
one_round() {
  local out="$work/target.out" start end
  rm -f "$out"
  "$bootsim" --paced --timeout 120 --compare "$work/image.hex" >"$out" 2>&1 &
  sim=$!
  for _ in $(seq 250); do
    [[ -s $out ]] && break
    sleep 0.02
  done
  start=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$work/cpu.txt" \
    "$work/downloader-cli" -q -p "$(head -1 "$out")" "$@" "$work/image.hex" 2>"$work/status.txt" ||
    { echo "download failed: $(cat "$work/status.txt")" >&2; exit 1; }
  end=$(date +%s.%N)
  wait "$sim" || true
  sim=
  grep -q '^image matches' "$out" || { echo "image differs: $(cat "$out")" >&2; exit 1; }
  awk -v s="$start" -v e="$end" '{ printf "%.3f %.3f\n", e - s, $1 + $2 }' "$work/cpu.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

plain=()
traced=()
plain_cpu=()
traced_cpu=()
for _ in $(seq "$rounds"); do
  one_round >"$work/time"; read -r wall cpu <"$work/time"; plain+=("$wall"); plain_cpu+=("$cpu")
  one_round --trace "$work/trace.txt" >"$work/time"; read -r wall cpu <"$work/time"
  traced+=("$wall"); traced_cpu+=("$cpu")
done
lines=$(wc -l <"$work/trace.txt")
bytes=$(stat -c %s "$work/trace.txt")
m0=$(printf '%s\n' "${plain[@]}" | median)
m1=$(printf '%s\n' "${traced[@]}" | median)
c0=$(printf '%s\n' "${plain_cpu[@]}" | median)
c1=$(printf '%s\n' "${traced_cpu[@]}" | median)
echo "paced full image, 1024 records, $rounds rounds (median wall time, seconds)"
echo "without --trace:   $m0   (${plain[*]})"
echo "with --trace:      $m1   (${traced[*]})"
echo "program CPU time:  $c0 without, $c1 with (median, seconds)"
echo "trace: $lines lines, $bytes bytes"
awk -v a="$m0" -v b="$m1" 'BEGIN { printf "with / without:    %.4f\n", b / a }'
