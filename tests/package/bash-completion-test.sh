#!/usr/bin/env bash
# The bash completion of the programs and the simulated target, sourced into a plain
# bash without the bash-completion package and called as bash calls it: options,
# ports, HEX files.
# Usage: bash-completion-test.sh [BUILT_CLI [BUILT_BOOTSIM]]
set -uo pipefail
built_cli=${1:+$(realpath "$1")}
built_sim=${2:+$(realpath "$2")}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
completions="$here/../../packaging/bash-completion"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The command-line program's listing, as --list-ports prints it, from a stub first on PATH.
mkdir "$work/bin"
cat >"$work/bin/quenlow-downloader-cli" <<'EOF'
#!/bin/sh
[ "$1" = --list-ports ] || exit 2
echo '/dev/ttyUSB0 usb=0403:6001 manufacturer=FTDI product="FT232R USB UART" serial=A50285BI by-id=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0'
echo '/dev/ttyACM0 usb=04d8:000a product=Demo held-by=4242(minicom)'
echo '"/dev/tty\x01odd"'
EOF
chmod +x "$work/bin/quenlow-downloader-cli"
cp "$work/bin/quenlow-downloader-cli" "$work/bin/downloader-cli"
PATH="$work/bin:$PATH"
# A copy in the home folder, off PATH, that lists another device.
mkdir -p "$work/home/bin"
sed 's|/dev/ttyUSB0 |/dev/ttyHOME0 |' "$work/bin/quenlow-downloader-cli" >"$work/home/bin/quenlow-downloader-cli"
chmod +x "$work/home/bin/quenlow-downloader-cli"
HOME="$work/home"

# The working folder the file names are completed in.
mkdir -p "$work/files/firmware" "$work/files/dir.hex" "$work/files/logs"
touch "$work/files/a.hex" "$work/files/B.HEX" "$work/files/c.Hex" "$work/files/b.txt" \
  "$work/files/firmware/main.hex" "$work/files/firmware/notes.txt"
cd "$work/files" || exit 1

for file in quenlow-downloader quenlow-downloader-cli quenlow-downloader-sim; do
  # shellcheck source=/dev/null
  source "$completions/$file" || { echo "FAILED  $file does not source" >&2; exit 1; }
done

passed=0
failed=0
# completes NAME 'EXPECTED' WORD...: the reply for the command line WORD..., the last
# word the one under the cursor, is EXPECTED: its entries sorted, one space apart.
completes() {
  local name=$1 expected=$2 handler actual
  shift 2
  # Bash takes a path's last part when no completion is registered for the whole path.
  handler=$(complete -p "${1##*/}" 2>/dev/null | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  if [ -n "$handler" ]; then
    "$handler" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  fi
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [ -n "$handler" ] && [ "$actual" = "$expected" ]; then
    passed=$((passed + 1))
    echo "ok      $name"
  else
    failed=$((failed + 1))
    echo "FAILED  $name: '$actual' (function '$handler'), expected '$expected'" >&2
  fi
}

ports='/dev/ttyACM0 /dev/ttyUSB0 COM1 COM2 COM3 COM4 COM5 COM6'

# --- quenlow-downloader-cli ---
completes "an option from its start" '--repeat' quenlow-downloader-cli --re
completes "every long option of --help" \
  '--check --force --help --list-ports --log --no-reset --port --quiet --repeat --search-timeout --serial --serial-base --serial-file --serial-format --serial-number --serial-start --serial-words --trace --verbose --version --wait-port --write-image' \
  quenlow-downloader-cli --
completes "a lone dash offers the short ones too" \
  '--check --force --help --list-ports --log --no-reset --port --quiet --repeat --search-timeout --serial --serial-base --serial-file --serial-format --serial-number --serial-start --serial-words --trace --verbose --version --wait-port --write-image -V -h -p -q -v' \
  quenlow-downloader-cli -
if [ -n "$built_cli" ]; then
  listed=$("$built_cli" --help | grep -oE '^ {2,6}(-[[:alnum:]], )?--[[:alnum:]-]+' | tr -s ', ' '\n' |
    grep . | LC_ALL=C sort | paste -sd ' ')
  completes "the options that the built program's --help lists" "$listed" quenlow-downloader-cli -
fi
completes "-p offers the listed devices and COM1 to COM6" "$ports" quenlow-downloader-cli -p ''
completes "--port the same" "$ports" quenlow-downloader-cli a.hex --port ''
completes "a port from its start" '/dev/ttyUSB0' quenlow-downloader-cli -p /dev/ttyU
completes "COM names whatever their case" 'COM1 COM2 COM3 COM4 COM5 COM6' quenlow-downloader-cli -p com
completes "--port= split at the equals sign" "$ports" quenlow-downloader-cli --port =
completes "a value after --port=" '/dev/ttyACM0' quenlow-downloader-cli --port = /dev/ttyA
completes "--port=VALUE as one word" '--port=COM1 --port=COM2 --port=COM3 --port=COM4 --port=COM5 --port=COM6' \
  quenlow-downloader-cli --port=C
completes "-pVALUE" '-p/dev/ttyACM0' quenlow-downloader-cli -p/dev/ttyA
completes "the HEX file: .hex in any case and folders, nothing else" \
  'B.HEX a.hex c.Hex dir.hex firmware logs' quenlow-downloader-cli ''
completes "a HEX file inside a folder" 'firmware/main.hex' quenlow-downloader-cli -p COM1 firmware/
completes "--check takes HEX files" 'B.HEX a.hex c.Hex dir.hex firmware logs' quenlow-downloader-cli --check a.hex ''
completes "--trace takes any file" 'B.HEX a.hex b.txt c.Hex dir.hex firmware logs' quenlow-downloader-cli --trace ''
completes "--log takes any file" 'b.txt' quenlow-downloader-cli --log b.
completes "seconds have no completion" '' quenlow-downloader-cli --search-timeout ''
completes "--serial-file takes any file" 'b.txt' quenlow-downloader-cli --serial 0x100 --serial-file b.
completes "the serial formats" 'ascii-retlw retlw word' quenlow-downloader-cli --serial-format ''
completes "a serial format from its start" '--serial-format=ascii-retlw' quenlow-downloader-cli --serial-format=a
completes "the serial bases" '10 16' quenlow-downloader-cli --serial-base ''
completes "a word address has no completion" '' quenlow-downloader-cli --serial ''
completes "a board's number has no completion" '' quenlow-downloader-cli --serial 0x100 --serial-number ''
completes "--write-image takes a HEX file" 'firmware/main.hex' quenlow-downloader-cli --write-image firmware/
completes "after -- a word like an option is a file" '' quenlow-downloader-cli -- --re
# The command word as it stands on the line, where bash has not expanded the tilde.
# shellcheck disable=SC2088
completes "a program under ~/ lists its own devices" '/dev/ttyHOME0' '~/bin/quenlow-downloader-cli' -p /dev/ttyH
completes "the build tree's name" '--repeat' downloader-cli --re
completes "its --list-ports, under the build tree's name" "$ports" downloader-cli -p ''

# --- quenlow-downloader ---
completes "the window's options" '--help --version' quenlow-downloader --
completes "the window's HEX file" 'B.HEX a.hex c.Hex dir.hex firmware logs' quenlow-downloader ''
completes "the window takes one argument only" '' quenlow-downloader a.hex ''
completes "the window's build tree's name" '--version' downloader --v

# --- quenlow-downloader-sim ---
completes "the simulated target's options from their start" '--no-end-reply --noise --noise-after-ms' \
  quenlow-downloader-sim --no
if [ -n "$built_sim" ]; then
  # --help lists the others, and itself only on its usage line.
  listed=$({ "$built_sim" --help | grep -oE '^ {2}--[[:alnum:]-]+' | tr -d ' '; echo --help; } |
    LC_ALL=C sort | paste -sd ' ')
  completes "the options that the built simulated target's --help lists" "$listed" quenlow-downloader-sim --
fi
completes "--compare takes HEX files" 'B.HEX a.hex c.Hex dir.hex firmware logs' quenlow-downloader-sim --compare ''
completes "--image the same" 'firmware/main.hex' quenlow-downloader-sim --summary --image firmware/
completes "--log takes any file" 'b.txt' quenlow-downloader-sim --log b.
completes "a number has no completion" '' quenlow-downloader-sim --boards ''
completes "no argument but options" '' quenlow-downloader-sim a
completes "the simulated target's build tree's name" '--summary' bootsim --su

echo "bash completion: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
