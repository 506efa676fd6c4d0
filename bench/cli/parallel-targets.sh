#!/usr/bin/env bash
# Wall time of downloader-cli programming one paced simulated target, against three
# at once with one -p each; every image is checked against the file.
# Usage: parallel-targets.sh DOWNLOADER_CLI BOOTSIM HEXGEN [RECORDS] [ROUNDS]
set -euo pipefail

cli=${1:?downloader-cli path}
bootsim=${2:?bootsim path}
hexgen=${3:?hexgen path}
records=${4:-150}
rounds=${5:-5}

work=$(mktemp -d)
sims=()
cleanup() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cp "$cli" "$work/downloader-cli"   # no Loader.INI beside it: only -p counts
"$hexgen" --records "$records" --output "$work/image.hex"

# Programs n targets at once; prints the wall time in seconds.
one_round() {
  local n=$1 args=() outs=() start end out
  sims=()
  for i in $(seq "$n"); do
    out="$work/target$i.out"
    outs+=("$out")
    rm -f "$out"   # the target's redirection may come after the first look
    "$bootsim" --paced --timeout 120 --compare "$work/image.hex" >"$out" 2>&1 &
    sims+=($!)
  done
  for out in "${outs[@]}"; do
    for _ in $(seq 250); do
      [[ -s $out ]] && break
      sleep 0.02
    done
    args+=(-p "$(head -1 "$out")")
  done
  start=$(date +%s.%N)
  "$work/downloader-cli" -q "${args[@]}" "$work/image.hex" >"$work/summary.txt"
  end=$(date +%s.%N)
  for pid in "${sims[@]}"; do wait "$pid" || true; done
  sims=()
  for out in "${outs[@]}"; do
    grep -q '^image matches' "$out" || { echo "image differs: $(cat "$out")" >&2; exit 1; }
  done
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

one=()
three=()
for _ in $(seq "$rounds"); do
  one_round 1 >"$work/time"; one+=("$(cat "$work/time")")
  one_round 3 >"$work/time"; three+=("$(cat "$work/time")")
done
m1=$(printf '%s\n' "${one[@]}" | median)
m3=$(printf '%s\n' "${three[@]}" | median)
echo "paced targets, $records records, $rounds rounds (median wall time, seconds)"
echo "one target:        $m1   (${one[*]})"
echo "three at once:     $m3   (${three[*]})"
awk -v a="$m1" -v b="$m3" 'BEGIN { printf "three / one:       %.2f\n", b / a }'
