#!/usr/bin/env bash
# One downloader-cli with many -p over paced simulated boards: 1, 16, 64, 128 and 256
# boards at once, every board's image checked against the file. For each count: the
# wall time (median of the rounds) against one board's, the parent's open descriptors
# (the most seen) and peak memory (VmHWM), and the ports' processes' resident memory
# added up, sampled from /proc while it runs; the load average before and after.
# Every port writes a --trace: a board that fails is named with its status line, its
# trace and its simulator's last log lines, the failures are counted by their status
# line, and the run ends FAIL.
# Usage: many-boards.sh DOWNLOADER_CLI BOOTSIM HEXGEN [RECORDS] [ROUNDS] [COUNTS...]
set -euo pipefail

cli=${1:?downloader-cli path}
bootsim=${2:?bootsim path}
hexgen=${3:?hexgen path}
records=${4:-150}
rounds=${5:-3}
shift $(( $# < 5 ? $# : 5 ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1 16 64 128 256)

# The parent holds two descriptors a port (the read ends of its child's standard
# error and output) and a few of its own; each child holds its port and trace, the
# simulators are processes of their own, and this shell keeps nothing open per board.
# 256 ports so need about 520, within the usual soft limit of 1024; the limit is
# raised when it is lower than twice a port's and 64 more.
most=0
for n in "${counts[@]}"; do (( n > most )) && most=$n; done
need=$(( 2 * most + 64 ))
if [ "$(ulimit -n)" != unlimited ] && (( $(ulimit -n) < need )); then
  ulimit -n "$need" 2>/dev/null || { echo "many-boards: ulimit -n $need refused (hard limit $(ulimit -Hn))" >&2; exit 2; }
  echo "open files limit raised to $need"
fi

work=$(mktemp -d /tmp/bench-many-boards-XXXXXX)
sims=()
sampler=
cleanup() {
  if [[ -n $sampler ]]; then kill "$sampler" 2>/dev/null || true; fi
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

cp "$cli" "$work/downloader-cli"   # no Loader.INI beside it: only -p counts
mkfifo "$work/never"
"$hexgen" --records "$records" --output "$work/image.hex"

# Every status file holds a line once its simulator's device is up.
wait_ready() {
  local out
  for _ in $(seq 500); do
    out=
    for f in "$@"; do [[ -s $f ]] || { out=$f; break; }; done
    [[ -z $out ]] && return 0
    sleep 0.02
  done
  echo "many-boards: $out did not come up" >&2
  exit 1
}

# Descriptors and VmHWM of a process, one "fds kib children_kib" line every 50 ms
# until it ends: the last line holds its peak memory, the largest count the most
# descriptors it had open, and the third field, on every twentieth line from the
# sixth (a quarter second in), the resident memory of its children (the ports'
# processes) added up. Shell builtins but for that one awk a second, and the pause a
# read that times out on a FIFO nobody writes: a process start costs about 10 ms of
# CPU on some machines, and the sampler must take little of a machine that 256
# boards keep busy.
sample() {
  # Runs on its own (in the background): a descriptor or child that goes while it is
  # looked at is no failure.
  set +e +o pipefail
  local pid=$1 hwm kids key value rest fds children tick=0 never
  exec {never}<>"$work/never"
  while [[ -d /proc/$pid ]]; do
    fds=(/proc/"$pid"/fd/*)
    hwm=
    while read -r key value rest; do [[ $key == VmHWM: ]] && hwm=$value; done <"/proc/$pid/status"
    kids=0
    if (( tick++ % 20 == 5 )); then
      read -r -a children <"/proc/$pid/task/$pid/children"
      children=("${children[@]/#//proc/}")
      (( ${#children[@]} > 0 )) &&
        kids=$(awk '/^VmRSS:/ { sum += $2 } END { print sum + 0 }' "${children[@]/%//status}")
    fi
    [[ -n $hwm ]] && echo "${#fds[@]} $hwm $kids"
    read -r -t 0.05 -u "$never"
  done 2>/dev/null
}

# Programs n boards at once; prints "seconds most_fds hwm_kib children_kib boards_right".
one_round() {
  local n=$1 round=$2 args=() outs=() start end code cli_pid right=0 i ended trace
  sims=()
  for i in $(seq "$n"); do
    outs+=("$work/board$i.out")
    rm -f "$work/board$i.out" "$work/board$i.log" "$work/trace-board$i.txt"
    "$bootsim" --paced --timeout 120 --link "$work/board$i" --log "$work/board$i.log" \
      --compare "$work/image.hex" >"$work/board$i.out" 2>&1 &
    sims+=($!)
    args+=(-p "$work/board$i")
  done
  wait_ready "${outs[@]}"
  start=$(date +%s.%N)
  "$work/downloader-cli" -q --trace "$work/trace.txt" "${args[@]}" "$work/image.hex" \
    >"$work/summary.txt" 2>"$work/status.txt" &
  cli_pid=$!
  sample "$cli_pid" >"$work/samples.txt" &
  sampler=$!
  code=0
  wait "$cli_pid" || code=$?
  end=$(date +%s.%N)
  wait "$sampler" || true
  sampler=
  # A board whose host gave up waits for more until its --timeout: it is ended
  # once every board that was written has had a moment to say so.
  for _ in $(seq 100); do
    ended=0
    for pid in "${sims[@]}"; do [[ -d /proc/$pid ]] || ended=$(( ended + 1 )); done
    (( ended == n )) && break
    sleep 0.05
  done
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  sims=()
  for i in $(seq "$n"); do
    if grep -q '^image matches' "$work/board$i.out"; then
      right=$(( right + 1 ))
    else
      {
        echo "--- $n boards, round $round: board $i: $(tr '\n' ' ' <"$work/board$i.out")"
        # One port runs in the parent: its lines have no prefix, its trace no suffix.
        if (( n == 1 )); then
          cat "$work/status.txt"
          trace=$work/trace.txt
        else
          grep -F "[$work/board$i]" "$work/status.txt" || true
          trace=$work/trace-board$i.txt
        fi
        echo "    its trace, from the last right exchange on:"
        awk '/exchange right/ { n = 0 } { kept[++n] = $0 } END { for (k = 1; k <= n; ++k) print "    " kept[k] }' \
          "$trace" 2>/dev/null || true
        echo "    the board's log, last lines:"
        tail -3 "$work/board$i.log" | sed 's/^/    /'
      } >>"$work/failures.txt"
    fi
  done
  (( code == 0 )) || echo "--- $n boards, round $round: exit code $code" >>"$work/failures.txt"
  awk -v s="$start" -v e="$end" -v r="$right" '
    { if ($1 > fds) fds = $1; hwm = $2; if ($3 > kids) kids = $3 }
    END { printf "%.3f %d %d %d %d\n", e - s, fds, hwm, kids, r }' "$work/samples.txt"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

(( counts[0] == 1 )) || counts=(1 "${counts[@]}")   # the times are told against one board's
echo "paced boards, $records records, $rounds rounds a count; load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "seconds: median wall time of the one downloader-cli; descriptors, VmHWM: the parent's most"
echo "open and its peak resident memory; ports' KiB: its children's resident memory added up, at most"
printf '%7s  %8s  %6s  %11s  %9s  %11s  %s\n' boards seconds "/ one" descriptors "VmHWM KiB" "ports' KiB" "images right"
base=
for n in "${counts[@]}"; do
  times=() most_fds=0 hwm=0 kids=0 right=0
  for round in $(seq "$rounds"); do
    one_round "$n" "$round" >"$work/round.txt"
    read -r t f h k r <"$work/round.txt"
    times+=("$t")
    (( f > most_fds )) && most_fds=$f
    (( h > hwm )) && hwm=$h
    (( k > kids )) && kids=$k
    right=$(( right + r ))
  done
  m=$(printf '%s\n' "${times[@]}" | median)
  [[ -n $base ]] || base=$m
  ratio=$(awk -v a="$base" -v b="$m" 'BEGIN { printf "%.2f", b / a }')
  printf '%7s  %8s  %6s  %11s  %9s  %11s  %s of %s   (%s)\n' "$n" "$m" "$ratio" "$most_fds" "$hwm" "$kids" \
    "$right" "$(( n * rounds ))" "${times[*]}"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
if [[ -s $work/failures.txt ]]; then
  cat "$work/failures.txt"
  echo "failed boards by their status line:"
  grep -E '^(\[[^]]*\] )?line [0-9]+, word' "$work/failures.txt" | sed -E 's/^\[[^]]*\] //; s/^line [0-9]+, word 0x[0-9A-F]+/line L, word W/' |
    sort | uniq -c | sort -rn
  echo FAIL
  exit 1
fi
echo "every image right: PASS"
