#!/usr/bin/env bash
# Checks the Windows installer as a user gets it, under Wine, in a prefix of its own
# (BUILD/wine-prefix, copied afresh from a clean one each run): a silent installation,
# the installed command line downloading into the simulated target on COM1, the
# installed window downloading and closing politely with its settings saved in the
# user's application data, the Start menu entry and the "Open with" keys, then a
# silent uninstallation that leaves none of it behind but the user's settings.
# Usage: check-windows-installer.sh INSTALLER.exe BOOTSIM BUILD
# DOWNLOADER_CHECK_DISPLAY names the X display number for the window's Xvfb; without
# it, Xvfb takes a free one.
set -euo pipefail
installer=$(realpath "${1:?installer}")
bootsim=$(realpath "${2:?bootsim}")
build=$(realpath "${3:?build folder}")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib/windows.sh"

export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
clean_prefix="$build/wine-prefix-clean"
work="$build/installer-check"
log="$work/wine.log"
rm -rf "$work" "$WINEPREFIX"
mkdir -p "$work"

pids=()
xvfb_pid=""
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wineserver -k >>"$log" 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 1' INT TERM

. "$(dirname "${BASH_SOURCE[0]}")/named-checks.sh"

# waits_for LIMIT COMMAND...: true once the command succeeds, tried every 0.2 s for at
# most LIMIT seconds.
waits_for() {
  local limit=$1 tries
  shift
  for ((tries = limit * 5; tries > 0; tries--)); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# The display comes first: Wine's desktop, started with the first program, keeps the
# display it was started with for every window of the session.
display=${DOWNLOADER_CHECK_DISPLAY:-}
if [ -n "$display" ]; then
  Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp >>"$log" 2>&1 &
  xvfb_pid=$!
else
  exec {display_fd}>"$work/display"
  Xvfb -displayfd "$display_fd" -screen 0 800x600x24 -nolisten tcp >>"$log" 2>&1 &
  xvfb_pid=$!
  exec {display_fd}>&-
  waits_for 20 test -s "$work/display"
  display=$(tr -d '\n' <"$work/display")
fi
waits_for 20 test -e "/tmp/.X11-unix/X$display"
export DISPLAY=":$display"

# One clean prefix is made once; each run starts from a copy of it.
if [ ! -f "$clean_prefix/system.reg" ]; then
  echo "installer: making the Wine prefix" >&2
  WINEPREFIX="$clean_prefix" timeout 300 wine wineboot -i >>"$log" 2>&1 </dev/null
  WINEPREFIX="$clean_prefix" timeout 120 wineserver -w
fi
cp -a "$clean_prefix" "$WINEPREFIX"
timeout 60 wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$work/com1" /f >>"$log" 2>&1 </dev/null
timeout 60 wineserver -w
wineserver -p >>"$log" 2>&1 </dev/null
# Wine's own services, started with their outputs on the log.
timeout 60 wine cmd /c exit >>"$log" 2>&1 </dev/null

# A Linux path for a Windows one on drive C:.
linux_path() {
  local path=${1//\\//}
  printf '%s/drive_c%s' "$WINEPREFIX" "${path#[Cc]:}"
}
appdata=$(timeout 60 wine cmd /c echo '%APPDATA%' 2>>"$log" </dev/null | tr -d '\r')
instdir='C:\Program Files\Quenlow Downloader'
inst=$(linux_path "$instdir")
user_settings=$(linux_path "$appdata")/Quenlow\ Downloader/Loader.INI
classes='HKLM\Software\Classes'
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quenlow Downloader'
menu_links() {  # the Start menu's links of the product, for all users or this one
  find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Quenlow Downloader/*' 2>/dev/null || true
}
key_exists() {  # key_exists KEY
  timeout 60 wine reg query "$1" >/dev/null 2>>"$log" </dev/null
}
value_of() {  # value_of KEY [VALUE]: the data of a value, or of the key's default
  local args=(/ve)
  [ $# -lt 2 ] || args=(/v "$2")
  timeout 60 wine reg query "$1" "${args[@]}" 2>>"$log" </dev/null | tr -d '\r' |
    sed -n -e '/    (value not set)$/d' -e 's/^    [^ ].*    REG_[A-Z_]*    //p'
}

check "nothing of the product before installing" \
  sh -c '[ ! -e "$1" ] && [ -z "$2" ]' - "$inst" "$(menu_links)"
check "the .hex type has no program of its own before installing" \
  test -z "$(value_of "$classes\\.hex")"
hex_before=0
key_exists "$classes\\.hex" && hex_before=1

# --- Installing, silently ---
install_status=0
timeout 120 wine "$installer" /S >>"$log" 2>&1 </dev/null || install_status=$?
check "the installer ends with 0" test "$install_status" -eq 0
check "both programs are installed" test -f "$inst/bin/downloader.exe" -a -f "$inst/bin/downloader-cli.exe"
stripped() {
  local program
  for program in downloader downloader-cli; do
    x86_64-w64-mingw32-nm "$inst/bin/$program.exe" 2>&1 | grep -q 'no symbols' || return 1
  done
}
check "the programs are stripped" stripped
check "no DLL beside them" sh -c '! ls "$1"/bin/*.dll >/dev/null 2>&1' - "$inst"
readable_manual() {  # readable_manual PAGE: text with CR LF ends, naming the program, no overstrikes
  local file="$inst/doc/$1.txt"
  [ -s "$file" ] && grep -q "^NAME"$'\r'"$" "$file" && grep -q "^       $1  *- " "$file" &&
    ! grep -q $'\b\|\e' "$file" && [ "$(grep -c $'\r$' "$file")" -eq "$(wc -l <"$file")" ]
}
check "the window's manual page as text" readable_manual quenlow-downloader
check "the command line's manual page as text" readable_manual quenlow-downloader-cli
check "the README with its pages, the copyright and a sample image" \
  test -s "$inst/doc/README.md" -a -s "$inst/doc/docs/windows.md" -a -s "$inst/doc/docs/window-windows.png" \
  -a -s "$inst/doc/copyright.txt" -a -s "$inst/examples/sample.hex"
check "the uninstaller" test -f "$inst/Uninstall.exe"
check "a Start menu entry for the window" sh -c 'printf "%s\n" "$1" | grep -q "/Quenlow Downloader.lnk$"' - "$(menu_links)"
check "the entry starts the installed window" \
  sh -c 'grep -aq "bin.downloader.exe" "$(printf "%s\n" "$1" | grep "/Quenlow Downloader.lnk$")"' - "$(menu_links)"
check "\"Open with\" starts the installed window on the file" \
  test "$(value_of "$classes\\Applications\\downloader.exe\\shell\\open\\command")" = "\"$instdir\\bin\\downloader.exe\" \"%1\""
check "the window is among the programs for .hex files" key_exists "$classes\\.hex\\OpenWithList\\downloader.exe"
check "the .hex type's default is left alone" test -z "$(value_of "$classes\\.hex")"
check "the Add/Remove entry names the product" test "$(value_of "$uninstall_key" DisplayName)" = "Quenlow Downloader"

# --- The installed command line ---
check "the installed command line takes its settings from the user's application data" sh -c \
  'timeout 60 wine "$1\\bin\\downloader-cli.exe" --version 2>>"$3" </dev/null | tr -d "\r" |
     grep -qxF "settings file: $2\\Quenlow Downloader\\Loader.INI"' - "$instdir" "$appdata" "$log"

far_end=""
start_target() {  # start_target NAME: a simulated target on COM1 that checks what it gets
  windows_start_far_end "$work/$1.out" "$bootsim" --link "$work/com1" \
    --compare "$root/examples/sample.hex" --summary --timeout 120
  pids+=("$far_end")
}
target_matched() {  # target_matched NAME: it got the end command and the file's image
  local status=0
  waits_for 150 sh -c '! kill -0 "$1" 2>/dev/null' - "$far_end" || return 1
  wait "$far_end" || status=$?
  [ "$status" -eq 0 ] && grep -q '^image matches' "$work/$1.out" || { cat "$work/$1.out" >&2; return 1; }
}

start_target cli
cli_status=0
timeout 150 wine "$instdir\\bin\\downloader-cli.exe" --port COM1 "$instdir\\examples\\sample.hex" \
  >"$work/cli.out" 2>"$work/cli.err" </dev/null || cli_status=$?
[ "$cli_status" -eq 0 ] || kill "$far_end" 2>/dev/null || true
check "the installed command line downloads to COM1" \
  sh -c '[ "$1" -eq 0 ] && tr -d "\r" <"$2" | grep -qxF "File Written Correctly."' - "$cli_status" "$work/cli.err"
check "its target holds the file's image" target_matched cli

# --- The installed window, closed as the user closes it ---
start_target window
wine "$instdir\\bin\\downloader.exe" "$instdir\\examples\\sample.hex" >>"$log" 2>&1 </dev/null &
window_pid=$!
pids+=("$window_pid")
check "the installed window downloads to COM1" target_matched window
timeout 60 wine taskkill /im downloader.exe >>"$log" 2>&1 </dev/null || true
check "the window closes when asked to" waits_for 30 sh -c '! kill -0 "$1" 2>/dev/null' - "$window_pid"
check "closing saves the port in the user's application data" \
  test "$(cat "$user_settings" 2>/dev/null)" = "$(printf '[Setup]\r\nPort=COM1\r\n')"
check "and nothing beside the installed programs" test ! -e "$inst/bin/Loader.INI"

# --- Uninstalling, silently, as Add/Remove does ---
uninstaller=$(value_of "$uninstall_key" UninstallString)
check "the Add/Remove entry names the uninstaller" test "$uninstaller" = "\"$instdir\\Uninstall.exe\""
timeout 120 wine "${uninstaller//\"/}" /S >>"$log" 2>&1 </dev/null || true
# The uninstaller runs on from a copy of itself in the temporary folder; it is done
# when its last steps, the installation folder and the Start menu, are gone.
gone() { [ ! -e "$inst" ] && [ -z "$(menu_links)" ]; }
check "the uninstaller removes the installation folder and the Start menu entry" waits_for 60 gone
check "the Start menu folder is gone" \
  sh -c '! find "$1/drive_c" -path "*/Start Menu/Programs/Quenlow Downloader" | grep -q .' - "$WINEPREFIX"
keys_gone() {  # keys_gone KEY...: none of them is there
  local key
  for key in "$@"; do
    ! key_exists "$key" || return 1
  done
}
check "the Add/Remove entry is gone" waits_for 20 keys_gone "$uninstall_key"
check "the \"Open with\" keys are gone" \
  keys_gone "$classes\\Applications\\downloader.exe" "$classes\\.hex\\OpenWithList\\downloader.exe"
if [ "$hex_before" -eq 1 ]; then
  check "the .hex type's key stays, as it was there before" key_exists "$classes\\.hex"
else
  check "no empty .hex key is left behind" keys_gone "$classes\\.hex"
fi
check "the product's own keys are gone" keys_gone 'HKLM\Software\Quenlow Downloader Developers'
check "the user's settings stay" test -s "$user_settings"

checks_summary installer
