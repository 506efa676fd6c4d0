#!/usr/bin/env bash
# A production station of 20 paced simulated boards against single downloads of the
# same image: the time per board (from each run's log line), the station's own time
# between two boards, and its resident memory and open descriptors after board 1 and
# after the last board. Every board's image is checked against the file.
# Usage: station.sh DOWNLOADER_CLI BOOTSIM HEXGEN [BOARDS] [SINGLES]
set -euo pipefail

cli=${1:?downloader-cli path}
bootsim=${2:?bootsim path}
hexgen=${3:?hexgen path}
boards=${4:-20}
singles=${5:-5}

work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cp "$cli" "$work/downloader-cli"   # no Loader.INI beside it: only -p counts
"$hexgen" --output "$work/image.hex"

# Waits until FILE holds TEXT (a fixed string), at most about 120 s, looking every
# PAUSE seconds (default 0.2: a tighter loop of greps takes the CPU from the paced
# target while a board is written, and slows the very exchange it measures).
wait_for() {
  local file=$1 text=$2 pause=${3:-0.2}
  local tries
  tries=$(awk -v p="$pause" 'BEGIN { printf "%d\n", 120 / p }')
  for _ in $(seq "$tries"); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    sleep "$pause"
  done
  echo "station: '$text' did not come in $file" >&2
  cat "$file" >&2
  exit 1
}

# The "seconds" of every line of a log, one a line.
seconds_of() { grep -o '"seconds":[0-9.]*' "$1" | cut -d: -f2; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mean() { awk '{ s += $1 } END { printf "%.3f\n", s / NR }'; }

# Resident memory (KiB) and open descriptors of a process.
rss_of() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
fds_of() { find "/proc/$1/fd" -mindepth 1 -maxdepth 1 | wc -l; }

# Single downloads, each to a fresh paced target.
for i in $(seq "$singles"); do
  rm -f "$work/single.out"
  "$bootsim" --paced --timeout 120 --link "$work/single" --compare "$work/image.hex" >"$work/single.out" 2>&1 &
  pids+=($!)
  wait_for "$work/single.out" /
  "$work/downloader-cli" -q -p "$work/single" --log "$work/single.jsonl" "$work/image.hex"
  wait "${pids[-1]}"
  grep -q '^image matches' "$work/single.out" || { cat "$work/single.out" >&2; exit 1; }
done

# One station over a line of boards; each board is started by a line on its input.
"$bootsim" --paced --boards "$boards" --timeout 900 --link "$work/board" --compare "$work/image.hex" \
  >"$work/line.out" 2>&1 &
pids+=($!)
line_pid=$!
wait_for "$work/line.out" /
mkfifo "$work/input"
"$work/downloader-cli" --repeat -p "$work/board" --log "$work/station.jsonl" "$work/image.hex" \
  <"$work/input" >"$work/summary.txt" 2>"$work/status.txt" &
station=$!
pids+=("$station")
exec 3>"$work/input"

declare -a between=()
for n in $(seq "$boards"); do
  wait_for "$work/status.txt" "Board $n written."
  if [ "$n" -eq 1 ]; then rss1=$(rss_of "$station"); fds1=$(fds_of "$station"); fi
  if [ "$n" -eq "$boards" ]; then rssN=$(rss_of "$station"); fdsN=$(fds_of "$station"); break; fi
  sent=$(date +%s.%N)
  echo >&3
  wait_for "$work/status.txt" "Board $((n + 1)):" 0.005
  started=$(date +%s.%N)
  between+=("$(awk -v a="$sent" -v b="$started" 'BEGIN { printf "%.4f\n", b - a }')")
done
exec 3>&-
wait "$station"
wait "$line_pid"
matches=$(grep -c 'image matches' "$work/line.out" || true)
[ "$matches" -eq "$boards" ] || { echo "station: $matches of $boards images match" >&2; cat "$work/line.out" >&2; exit 1; }

single=$(seconds_of "$work/single.jsonl" | median)
station_median=$(seconds_of "$work/station.jsonl" | median)
station_mean=$(seconds_of "$work/station.jsonl" | mean)
gap=$(printf '%s\n' "${between[@]}" | median)
echo "single download, median of $singles: $single s"
echo "station, $boards boards: median $station_median s, mean $station_mean s a board"
echo "station's start of the next board after its line: median $gap s"
awk -v s="$single" -v b="$station_median" 'BEGIN {
  d = (b - s) / s * 100
  printf "time per board against a single download: %+.2f %% (goal: within 2 %%): %s\n", d, (d <= 2 && d >= -2) ? "PASS" : "FAIL"
}'
echo "after board 1: $rss1 KiB resident, $fds1 descriptors; after board $boards: $rssN KiB, $fdsN descriptors"
awk -v a="$rss1" -v b="$rssN" -v f="$fds1" -v g="$fdsN" 'BEGIN {
  printf "memory and descriptors flat: %s\n", (b - a <= 256 && f == g) ? "PASS" : "FAIL"
}'
cat "$work/summary.txt"
