#!/usr/bin/env bash
# The window's time from its start to its first search byte on the port (start-up
# issues the Write itself, so the first byte on the line is the search command), median
# of ROUNDS runs with the spread, for the Qt window on Linux (xcb on a virtual display,
# and offscreen) and the Win32 window under Wine (with the Wine server already running,
# and with the server started by the run itself); and the sizes of both programs, as
# built and stripped. Each run's port is a pseudo-terminal that only listens.
# Usage: first-search-byte.sh QT_DOWNLOADER CLOCK SAMPLE_HEX WINDOWS_BUILD [ROUNDS]
# DOWNLOADER_WINDOWS_BUILD names the Windows build instead of WINDOWS_BUILD; without
# its downloader.exe the Wine rows are left out and the script exits 1 at the end.
# BENCH_DISPLAY=N takes the virtual display :N; without it Xvfb picks a free one.
set -euo pipefail

qt=${1:?the Qt downloader}
clock=${2:?bench_window_first_byte}
sample=${3:?a HEX file}
winbuild=${DOWNLOADER_WINDOWS_BUILD:-${4:?the Windows build folder}}
rounds=${5:-5}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/qt-env.sh"
. "$root/scripts/lib/windows.sh"   # windows_prepare_prefix, windows_path

[[ -d $winbuild ]] && winbuild=$(cd "$winbuild" && pwd)   # Wine takes absolute paths only
exe="$winbuild/app/downloader.exe"
search=0xEA       # the search command, the first byte a run sends
limit=60          # seconds for one run to send it
work=$(mktemp -d)
log="$work/programs.log"
xvfb=
wine_used=

cleanup() {
  if [[ -n $wine_used ]]; then
    timeout 20 wineserver -k >>"$log" 2>&1 || true
  fi
  if [[ -n $xvfb ]]; then
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One run of the clock around a program; prints the seconds to its first byte.
# Arguments: the link the program's COM1 names, then the program and its arguments.
one_run() {
  local link=$1 out="$work/clock.out" time byte
  shift
  if ! "$clock" "$link" "$limit" "$@" >"$out" 2>>"$log" </dev/null; then
    echo "window: no first byte from $*; the programs' messages:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
  read -r time byte <"$out"
  if [[ $byte != "$search" ]]; then
    echo "window: the first byte was $byte, not the search command $search" >&2
    exit 1
  fi
  echo "$time"
}

# ROUNDS runs of one case; prints its line. Arguments: the case's name, a command run
# before each round (or "true"), then what one_run takes.
measure() {
  local name=$1 before=$2 times=() t
  shift 2
  for _ in $(seq "$rounds"); do
    $before
    t=$(one_run "$@") || exit 1
    times+=("$t")
  done
  local sorted
  sorted=$(printf '%s\n' "${times[@]}" | sort -n)
  printf '%-34s %6.3f s   (%s to %s; %s)\n' "$name" "$(median <<<"$sorted")" \
    "$(head -n 1 <<<"$sorted")" "$(tail -n 1 <<<"$sorted")" "${times[*]}"
}

size_line() {
  local name=$1 file=$2 strip=$3
  "$strip" -o "$work/stripped" "$file"
  printf '%-34s %9d bytes as built, %9d stripped\n' "$name" "$(stat -c %s "$file")" "$(stat -c %s "$work/stripped")"
  rm -f "$work/stripped"
}

echo "sizes"
size_line "Qt window (Linux, Qt shared)" "$qt" strip
qt_libs=$(ldd "$qt" | awk '$1 ~ /^libQt6/ { print $3 }' | xargs -r readlink -f | xargs -r stat -c %s |
  awk '{ n++; s += $1 } END { printf "%d bytes in %d files", s, n }')
printf '%-34s %s\n' "  the Qt libraries it links" "$qt_libs"
have_exe=
if [[ -f $exe ]]; then
  have_exe=1
  size_line "Win32 window downloader.exe" "$exe" x86_64-w64-mingw32-strip
else
  echo "window: no $exe: build it with scripts/test --windows; the Wine rows are left out" >&2
fi

# The virtual display: Xvfb writes its number to descriptor 3 once it takes clients.
Xvfb ${BENCH_DISPLAY:+":$BENCH_DISPLAY"} -displayfd 3 -screen 0 800x600x24 -nolisten tcp \
  3>"$work/display" >"$work/xvfb.log" 2>&1 </dev/null &
xvfb=$!
for _ in $(seq 250); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.02
done
[[ -s $work/display ]] || { echo "window: Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
display=":$(head -n 1 "$work/display")"

# The Qt window: a copy with its own Loader.INI, COM1 mapped to the listening line.
mkdir "$work/qt"
cp "$qt" "$work/qt/downloader"
cp "$sample" "$work/sample.hex"
printf '[Setup]\r\nPort=COM1\r\n\r\n[Ports]\r\nCOM1=%s\r\n' "$work/qt/com1" >"$work/qt/Loader.INI"

echo "time from start to the first search byte, median of $rounds (min to max; each run, seconds)"
# One unmeasured run first, so that every measured one finds the files in the page cache.
one_run "$work/qt/com1" env QT_QPA_PLATFORM=offscreen "$work/qt/downloader" "$work/sample.hex" >/dev/null
measure "Qt window, xcb on Xvfb" true "$work/qt/com1" \
  env QT_QPA_PLATFORM=xcb DISPLAY="$display" "$work/qt/downloader" "$work/sample.hex"
measure "Qt window, offscreen" true "$work/qt/com1" \
  env QT_QPA_PLATFORM=offscreen "$work/qt/downloader" "$work/sample.hex"

[[ -n $have_exe ]] || exit 1

# The Win32 window under Wine: a copy with its own Loader.INI; COM1 is the link
# $winbuild/com1 in the prefix's registry, which the clock points at its line.
export WINEPREFIX="$winbuild/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY="$display"
wine_used=1
mkdir "$work/win"
cp "$exe" "$work/win/downloader.exe"
printf '[Setup]\r\nPort=COM1\r\n' >"$work/win/Loader.INI"
timeout 180 bash -c '. "$1/scripts/lib/windows.sh"; windows_prepare_prefix "$2" "$3"' _ "$root" "$winbuild" "$log" ||
  { echo "window: the Wine prefix could not be prepared; Wine's messages:" >&2; tail -n 20 "$log" >&2; exit 1; }
win_args=("$winbuild/com1" wine "$work/win/downloader.exe" "$(windows_path "$work/sample.hex")")

# Warm: one server and Wine's own services for every run, started before the first.
timeout 60 wineserver -p >>"$log" 2>&1 </dev/null
timeout 60 wine cmd /c exit >>"$log" 2>&1 </dev/null
one_run "${win_args[@]}" >/dev/null
measure "Win32 window, Wine server warm" true "${win_args[@]}"

# Cold: no server before the run; it starts the server and Wine's services itself.
stop_server() {
  timeout 20 wineserver -k >>"$log" 2>&1 || true
  timeout 20 wineserver -w >>"$log" 2>&1 || true
}
measure "Win32 window, Wine server cold" stop_server "${win_args[@]}"
