#!/usr/bin/env bash
# Checks the Debian package as a user gets it, without installing it: the package is
# unpacked into a temporary root, its files are looked at, and its two programs
# download into its simulated target, taking their settings from a user folder
# inside that root as an installed copy does.
# Usage: check-package.sh PACKAGE.deb HEXGEN
set -euo pipefail
deb=$(realpath "${1:?package}")
hexgen=$(realpath "${2:?hexgen}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../../scripts/lib/qt-env.sh"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

. "$(dirname "${BASH_SOURCE[0]}")/named-checks.sh"

root="$work/root"
dpkg-deb -x "$deb" "$root"
cli="$root/usr/bin/quenlow-downloader-cli"
window="$root/usr/bin/quenlow-downloader"
sim="$root/usr/bin/quenlow-downloader-sim"
doc="$root/usr/share/doc/quenlow-downloader"

# --- The files ---
check "both programs and the simulated target are installed executable" \
  test -x "$cli" -a -x "$window" -a -x "$sim"
check "the build tree's short names are not installed" \
  test ! -e "$root/usr/bin/downloader" -a ! -e "$root/usr/bin/downloader-cli" -a ! -e "$root/usr/bin/bootsim"
check "the desktop entry passes desktop-file-validate" \
  desktop-file-validate "$root/usr/share/applications/quenlow-downloader.desktop"
check "the desktop entry starts the window on the file" \
  grep -qx 'Exec=quenlow-downloader %f' "$root/usr/share/applications/quenlow-downloader.desktop"
icon_is() {  # icon_is SIZE
  file -b "$root/usr/share/icons/hicolor/${1}x${1}/apps/quenlow-downloader.png" | grep -q "^PNG image data, $1 x $1,"
}
check "the 48 px icon" icon_is 48
check "the 256 px icon" icon_is 256
renders_cleanly() {  # renders_cleanly PAGE: man reads it without a warning
  local page="$root/usr/share/man/man1/$1.1.gz"
  MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err" &&
    [ ! -s "$work/man.err" ] && grep -q "$1" "$work/man.txt" || { cat "$work/man.err" >&2; return 1; }
}
check "manual page quenlow-downloader(1) renders" renders_cleanly quenlow-downloader
check "manual page quenlow-downloader-cli(1) renders" renders_cleanly quenlow-downloader-cli
check "manual page quenlow-downloader-sim(1) renders" renders_cleanly quenlow-downloader-sim
check "the simulated target's help names it as installed" sh -c \
  '"$1" --help | head -1 | grep -qxF "Usage: quenlow-downloader-sim [options]"' - "$sim"
check "so do its errors" sh -c \
  '[ "$("$1" --fast 2>&1)" = "$(printf "%s\n" "quenlow-downloader-sim: unknown option --fast" \
     "Try quenlow-downloader-sim --help.")" ]' - "$sim"
version=$(dpkg-deb -f "$deb" Version)
check "the window answers --version without a display" sh -c \
  '[ "$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$1" --version)" = "quenlow-downloader $2" ]' - "$window" "$version"
completes_as() {  # completes_as NAME: its completion file registers a function for NAME
  local file="$root/usr/share/bash-completion/completions/$1"
  test -f "$file" && bash --norc --noprofile -c 'source "$1" && complete -p "$2"' - "$file" "$1" |
    grep -q -- '-F _'
}
check "bash completion of quenlow-downloader" completes_as quenlow-downloader
check "bash completion of quenlow-downloader-cli" completes_as quenlow-downloader-cli
check "bash completion of quenlow-downloader-sim" completes_as quenlow-downloader-sim
check "README, copyright and changelog are in the doc folder" \
  test -s "$doc/README.md" -a -s "$doc/copyright" -a -s "$doc/changelog.gz"
check "a sample image to try the simulated target with" \
  grep -q '^:00000001FF' "$doc/examples/sample.hex"
check "the udev rule gives dialout the port and keeps ModemManager away" \
  grep -q 'GROUP="dialout".*ENV{ID_MM_DEVICE_IGNORE}="1"' "$doc/60-quenlow-downloader.rules"

# --- Which settings file the installed programs take ---
export HOME="$work/home"
mkdir -p "$HOME"
export XDG_CONFIG_HOME="$work/config"
settings="$XDG_CONFIG_HOME/quenlow-downloader/Loader.INI"
settings_file_is() {  # settings_file_is PATH [VAR=VALUE...]: what --version names
  local expected=$1
  shift
  env "$@" "$cli" --version | grep -qxF "settings file: $expected"
}
check "XDG_CONFIG_HOME holds the settings" settings_file_is "$settings"
check "without XDG_CONFIG_HOME, ~/.config" settings_file_is "$HOME/.config/quenlow-downloader/Loader.INI" -u XDG_CONFIG_HOME
check "a relative XDG_CONFIG_HOME counts for nothing" \
  settings_file_is "$HOME/.config/quenlow-downloader/Loader.INI" XDG_CONFIG_HOME=config

"$hexgen" --records 120 --output "$work/image.hex"

target_pid=""
target_device=""
start_target() {  # start_target NAME: a simulated target that checks what it gets
  rm -f "$work/$1.out"
  "$sim" --timeout 120 --compare "$work/image.hex" --summary >"$work/$1.out" 2>&1 &
  target_pid=$!
  pids+=("$target_pid")
  for _ in $(seq 250); do [ -s "$work/$1.out" ] && break; sleep 0.02; done
  target_device=$(head -1 "$work/$1.out")
}
target_matched() {  # target_matched NAME: it got the end command and the file's image
  local status=0
  wait "$target_pid" || status=$?
  [ "$status" -eq 0 ] && grep -q '^image matches' "$work/$1.out" &&
    grep -q '^quenlow-downloader-sim: 120 packets, ' "$work/$1.out" || { cat "$work/$1.out" >&2; return 1; }
}
write_settings() {  # write_settings FILE PORTNAME DEVICE
  mkdir -p "$(dirname "$1")"
  printf '[Setup]\r\nPort=%s\r\n[Ports]\r\n%s=%s\r\n' "$2" "$2" "$3" >"$1"
}

# The command line without -p downloads to the port that the user's file names.
start_target cli
write_settings "$settings" COM2 "$target_device"
cli_status=0
timeout 120 "$cli" "$work/image.hex" 2>"$work/cli.err" || cli_status=$?
check "quenlow-downloader-cli downloads through the user's Loader.INI" \
  sh -c '[ "$1" -eq 0 ] && grep -qxF "File Written Correctly." "$2"' - "$cli_status" "$work/cli.err"
check "its target holds the file's image" target_matched cli

# A Loader.INI beside the program wins, as in a portable copy.
start_target portable
write_settings "$root/usr/bin/Loader.INI" COM3 "$target_device"
check "a Loader.INI beside the program is the one in use" settings_file_is "$root/usr/bin/Loader.INI"
cli_status=0
timeout 120 "$cli" -q "$work/image.hex" 2>"$work/cli.err" || cli_status=$?
check "quenlow-downloader-cli downloads through the Loader.INI beside it" test "$cli_status" -eq 0
check "its target holds the file's image" target_matched portable
rm "$root/usr/bin/Loader.INI"

# The window downloads through the user's file; the target ends the session only on
# the end command, whose answer is what the window shows as "File Written Correctly.".
# Its folder is then taken away: the save at closing makes it again, for the owner only.
start_target window
write_settings "$settings" COM1 "$target_device"
QT_QPA_PLATFORM=offscreen "$window" "$work/image.hex" >"$work/window.out" 2>&1 &
window_pid=$!
pids+=("$window_pid")
check "quenlow-downloader downloads through the user's Loader.INI" target_matched window
rm -rf "$XDG_CONFIG_HOME"
kill -TERM "$window_pid"
timeout 20 tail --pid="$window_pid" -f /dev/null || kill -KILL "$window_pid"
window_status=0
wait "$window_pid" || window_status=$?
check "the window closes on SIGTERM with status 0" test "$window_status" -eq 0
check "closing saves the port into a new settings file" \
  test "$(cat "$settings" 2>/dev/null)" = "$(printf '[Setup]\r\nPort=COM1\r\n')"
check "the settings folder is made with mode 0700" \
  test "$(stat -c %a "$XDG_CONFIG_HOME/quenlow-downloader" 2>/dev/null)" = 700

checks_summary package
