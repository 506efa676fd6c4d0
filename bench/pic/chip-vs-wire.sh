#!/usr/bin/env bash
# Wall time of downloader-cli writing a full image (0x2000 words, 1024 records of 16
# bytes) into the simulated PIC16F877A at real-time speed, and into the paced simulated
# bootloader, against the wire's own time: 0.521 ms a byte at 19200 baud 8N1 (10 bits)
# for every byte both ways, plus the two 250 ms reset pulses. Median of ROUNDS, in
# alternating rounds; each chip's flash holds the image's words.
# Usage: chip-vs-wire.sh DOWNLOADER_CLI PIC_TARGET BOOTSIM HEXGEN [ROUNDS]
set -euo pipefail

cli=${1:?downloader-cli path}
pic_target=${2:?pic-target path}
bootsim=${3:?bootsim path}
hexgen=${4:?hexgen path}
rounds=${5:-5}

work=$(mktemp -d)
target=
cleanup() {
  [[ -n $target ]] && kill "$target" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cp "$cli" "$work/downloader-cli"   # no Loader.INI beside it: only -p counts
"$hexgen" --records 1024 --output "$work/image.hex"

# Bytes on the wire: each data record below byte 0x4000 is one packet of N + 5 bytes
# (records of 16 bytes are never split) and its 2-byte answer; the search and the end
# command are one byte each way.
bytes=$(awk 'function hex(t,  v, i) { v = 0; for (i = 1; i <= length(t); i++) v = v * 16 + index("0123456789ABCDEF", toupper(substr(t, i, 1))) - 1; return v }
             /^:/ { n = hex(substr($0, 2, 2)); a = hex(substr($0, 4, 4)); t = substr($0, 8, 2)
                    if (t == "00" && a < 16384) sum += n + 5 + 2 }
             END { print sum + 4 }' "$work/image.hex")
wire=$(awk -v b="$bytes" 'BEGIN { printf "%.3f", b * 10 / 19200 + 0.5 }')

# Starts a target in the background (in this shell, so that it can be waited for) and
# returns once its port's path is its first line. Arguments: the target's command.
start_target() {
  local out="$work/target.out"
  rm -f "$out"
  "$@" >"$out" 2>&1 &
  target=$!
  for _ in $(seq 500); do
    [[ -s $out ]] && break
    sleep 0.02
  done
}

# One download into the target whose port is $1; prints its wall time in seconds.
download() {
  local start end
  start=$(date +%s.%N)
  "$work/downloader-cli" -q -p "$1" "$work/image.hex" 2>"$work/status.txt" ||
    { echo "download failed: $(cat "$work/status.txt")" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f\n", e - s }'
}

chip_round() {
  start_target "$pic_target" --link "$work/chip" --speed 1 --image-out "$work/flash.hex" \
    --compare "$work/image.hex" --timeout 120 >/dev/null
  download "$work/chip"
  wait "$target" || { echo "the chip's flash is not the image: $(cat "$work/target.out")" >&2; exit 1; }
  target=
}

sim_round() {
  start_target "$bootsim" --paced --timeout 120 --compare "$work/image.hex" >/dev/null
  download "$(head -1 "$work/target.out")"
  wait "$target" || true
  target=
  grep -q '^image matches' "$work/target.out" || { echo "image differs: $(cat "$work/target.out")" >&2; exit 1; }
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

chip=()
sim=()
for _ in $(seq "$rounds"); do
  chip_round >"$work/time"; chip+=("$(cat "$work/time")")
  sim_round >"$work/time"; sim+=("$(cat "$work/time")")
done
mc=$(printf '%s\n' "${chip[@]}" | median)
ms=$(printf '%s\n' "${sim[@]}" | median)
echo "full image, 1024 records, $bytes bytes on the wire: the wire's own time $wire s"
echo "simulated PIC16F877A at real time: ${chip[*]} s; median $mc s, $(awk -v m="$mc" -v w="$wire" 'BEGIN { printf "%.3f", m / w }') x the wire"
echo "paced simulated bootloader:        ${sim[*]} s; median $ms s, $(awk -v m="$ms" -v w="$wire" 'BEGIN { printf "%.3f", m / w }') x the wire"
