# The Windows build and its checks under Wine, for scripts/test --windows: cross-compiles
# with mingw-w64 into build-windows/, then runs the tests and a whole download under wine64.
# The Linux side (win_line_peer, bootsim) comes from the host build; COM1 is the pty.

# Runs every step; returns non-zero when anything fails. Wine's standard error goes to
# build-windows/wine.log (a pipe would be held open by the Wine server).
windows_test() {
  local root build host gtest log
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  build="${DOWNLOADER_WINDOWS_BUILD:-$root/build-windows}"
  host="${DOWNLOADER_HOST_BUILD:-$root/build}"
  gtest="$build/googletest-install"
  log="$build/wine.log"

  "$root/scripts/setup" --windows
  windows_build_host "$root" "$host" || return
  windows_build_googletest "$root" "$build" "$gtest" || return
  windows_build_cross "$root" "$build" "$gtest" || return

  export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  : >"$log"
  # A server left in the prefix by an earlier run keeps the display it started with.
  wineserver -k >>"$log" 2>&1 || true
  # Every step runs on a display of the run's own, whatever DISPLAY the caller has: Wine's
  # desktop, started with the first program, draws every later window on its display.
  local display xvfb status=0
  windows_start_display "$build" "$log" || return
  export DISPLAY=$display
  # Neither outlives the run, even one stopped half way.
  trap "wineserver -k >/dev/null 2>&1 || true; kill $xvfb 2>/dev/null || true" EXIT
  trap 'exit 1' INT TERM
  if windows_prepare_prefix "$build" "$log"; then
    # One server and one set of Wine's own services for the whole run, started with
    # their outputs on the log, so that no later pipe (ctest's) is inherited and held.
    wineserver -p >>"$log" 2>&1 </dev/null
    wine cmd /c exit >>"$log" 2>&1 </dev/null
    windows_run_checks "$root" "$build" "$host" "$log" || status=$?
  else
    status=1
  fi
  wineserver -k >>"$log" 2>&1 || true
  wineserver -w >>"$log" 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
  wait "$xvfb" 2>/dev/null || true
  trap - EXIT INT TERM
  if [ "$status" -ne 0 ]; then
    echo "windows: FAILED (Wine's messages: $log)" >&2
  else
    echo "windows: all checks passed under Wine" >&2
  fi
  return "$status"
}

windows_build_host() {
  local root=$1 host=$2
  if [ -n "${DOWNLOADER_HOST_BUILD:-}" ]; then
    [ -f "$host/build.ninja" ] || cmake -S "$root" -B "$host" -G Ninja >/dev/null
    cmake --build "$host" --target win_line_peer bootsim | { grep -v -E '^\[[0-9]+/[0-9]+\] ' || true; }
    return "${PIPESTATUS[0]}"
  fi
  "$root/scripts/build" --target win_line_peer bootsim
}

# GoogleTest from Debian's sources, built once for the cross toolchain.
windows_build_googletest() {
  local root=$1 build=$2 gtest=$3
  [ -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  echo "windows: building GoogleTest for mingw-w64" >&2
  cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null &&
    cmake --build "$build/googletest" >/dev/null &&
    cmake --install "$build/googletest" >/dev/null
}

windows_build_cross() {
  local root=$1 build=$2 gtest=$3
  # The window needs a Windows Qt, which Debian does not have: its sources are checked
  # for Windows against the host's Qt headers instead (window_sources_check).
  local qt_headers
  qt_headers=$(qtpaths6 --query QT_INSTALL_HEADERS) || return
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
    -DDOWNLOADER_WINDOW=OFF -DGTest_DIR="$gtest/lib/cmake/GTest" \
    -DDOWNLOADER_WINDOW_CHECK_QT_HEADERS="$qt_headers" >/dev/null || return
  local targets=(serial download settings windows_rules_tests win_serial_calls_tests win_serial_line_tests
                 win_download_tests win_files_tests form_tests win_window_tests win_window_screen_tests
                 win_window_drive_tests win_window_pose downloader downloader-cli window_sources_check)
  cmake --build "$build" --target "${targets[@]}" | { grep -v -E '^\[[0-9]+/[0-9]+\] ' || true; }
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  echo "windows: the window's sources compile for Windows (syntax, against Qt's headers)" >&2
}

# A prefix made once; COM1 to COM3 name the links build/com1 to build/com3 in the
# registry. The Wine server maps them when it starts, overwriting any link of its own
# in dosdevices.
windows_prepare_prefix() {
  local build=$1 log=$2 n
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "windows: making the Wine prefix" >&2
    wine wineboot -i >>"$log" 2>&1 </dev/null || return
  fi
  for n in 1 2 3; do
    wine reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$build/com$n" /f >>"$log" 2>&1 </dev/null ||
      return
  done
  wineserver -w >>"$log" 2>&1
}

# Starts a Linux-side program that points the link at its pty and prints the pty's
# path first; sets far_end to its process id once the link is in place.
windows_start_far_end() {
  local out=$1
  shift
  "$@" >"$out" 2>&1 </dev/null &
  far_end=$!
  local tries=0
  until [ -s "$out" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$far_end" 2>/dev/null; then
      echo "windows: $1 did not start:" >&2
      cat "$out" >&2
      windows_stop_far_end
      return 1
    fi
    sleep 0.05
  done
}

# The links to the far ends are this script's own, in the build folder: an earlier
# step's (or a killed run's) are removed, since bootsim refuses a path that is taken.
windows_clear_links() {
  local build=$1 link
  for link in "$build/com1" "$build/com2" "$build/com3" "$build/net-dev"; do
    if [ -L "$link" ]; then rm -f "$link"; fi
  done
}

windows_stop_far_end() {
  kill "$far_end" 2>/dev/null || true
  wait "$far_end" 2>/dev/null || true
}

windows_run_checks() {
  local root=$1 build=$2 host=$3 log=$4 status=0 far_end out

  echo "windows: unit tests under Wine, the window's on display $DISPLAY" >&2
  out="$build/ctest.out"
  if ctest --test-dir "$build" --output-on-failure -R '^windows\.' -j "$(nproc)" >"$out" 2>&1 </dev/null; then
    grep -E 'tests passed' "$out" >&2
  else
    cat "$out" >&2
    status=1
  fi

  echo "windows: serial port on COM1 against a pseudo-terminal" >&2
  out="$build/win_serial_line_tests.out"
  windows_clear_links "$build"
  windows_start_far_end "$build/line-peer.out" "$host/tests/windows/win_line_peer" "$build/com1" || return 1
  wine "$build/tests/windows/win_serial_line_tests.exe" >"$out" 2>>"$log" </dev/null || status=1
  windows_stop_far_end
  grep -E '^\[ *(OK|FAILED|PASSED) *\]' "$out" >&2 || true
  grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out" || { cat "$out" >&2; status=1; }

  echo "windows: downloader-cli.exe downloads examples/sample.hex to bootsim on COM1" >&2
  windows_check_download "$root" "$build" "$host" 1 || status=1
  echo "windows: downloader-cli.exe downloads it to three bootsims at once, COM1 to COM3" >&2
  windows_check_download "$root" "$build" "$host" 1 2 3 || status=1
  echo "windows: downloader-cli.exe downloads it through ser2net on loopback (rfc2217://)" >&2
  windows_check_network_download "$root" "$build" "$host" || status=1
  echo "windows: the window under Wine: downloader.exe driven on a virtual display" >&2
  windows_check_window "$root" "$build" "$host" "$log" || status=1
  return "$status"
}

# Starts Xvfb on a display of its own: DOWNLOADER_WINDOW_DISPLAY when set, else the
# first one free (Xvfb finds it); sets display and xvfb once it accepts clients.
windows_start_display() {
  local build=$1 log=$2 tries=0
  rm -f "$build/xvfb.display"
  if [ -n "${DOWNLOADER_WINDOW_DISPLAY:-}" ]; then
    Xvfb ":$DOWNLOADER_WINDOW_DISPLAY" -screen 0 800x600x24 -nolisten tcp >>"$log" 2>&1 </dev/null &
    xvfb=$!
    display=":$DOWNLOADER_WINDOW_DISPLAY"
  else
    Xvfb -displayfd 9 -screen 0 800x600x24 -nolisten tcp 9>"$build/xvfb.display" >>"$log" 2>&1 </dev/null &
    xvfb=$!
    until [ -s "$build/xvfb.display" ] || [ "$tries" -gt 100 ]; do
      tries=$((tries + 1))
      sleep 0.05
    done
    display=":$(head -n 1 "$build/xvfb.display")"
  fi
  tries=0
  until [ -S "/tmp/.X11-unix/X${display#:}" ]; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$xvfb" 2>/dev/null; then
      echo "windows: Xvfb did not start on $display" >&2
      kill "$xvfb" 2>/dev/null || true
      return 1
    fi
    sleep 0.05
  done
}

# The Wine server again, its desktop drawn on the display; Wine's first server was
# started without one.
windows_restart_wine() {
  local log=$1
  wineserver -k >>"$log" 2>&1 || true
  wineserver -w >>"$log" 2>&1 || true
  wineserver -p >>"$log" 2>&1 </dev/null
  wine cmd /c exit >>"$log" 2>&1 </dev/null
}

# The far ends behind the ports of the window's cases: COM1 a bootsim that answers and
# compares its image with the sample, COM2 one that never answers, COM3 one at the
# line's pace with slow flash writes (a close comes during the writing). Sets sims to
# their process ids.
windows_start_window_far_ends() {
  local root=$1 build=$2 host=$3 far_end
  sims=()
  windows_clear_links "$build"
  windows_start_far_end "$build/window-com1.out" "$host/tools/bootsim" --link "$build/com1" \
    --compare "$root/examples/sample.hex" --timeout 600 || return 1
  sims+=("$far_end")
  windows_start_far_end "$build/window-com2.out" "$host/tools/bootsim" --link "$build/com2" --silent \
    --timeout 600 || return 1
  sims+=("$far_end")
  windows_start_far_end "$build/window-com3.out" "$host/tools/bootsim" --link "$build/com3" --paced \
    --flash-ms-per-word 2 --timeout 600 || return 1
  sims+=("$far_end")
}

# win_window_drive_tests under Wine against the real downloader.exe, with the far ends
# above, on the run's display; passes when every case passes and COM1's image equals the
# file's. The far ends are stopped on every path.
windows_check_window() {
  local root=$1 build=$2 host=$3 log=$4 status=0 sims=() out sim_status=0
  out="$build/win_window_drive_tests.out"
  : >"$out"
  if windows_start_window_far_ends "$root" "$build" "$host"; then
    DOWNLOADER_WINDOW_EXE=$(windows_path "$build/app/downloader.exe") \
      DOWNLOADER_SAMPLE_HEX=$(windows_path "$root/examples/sample.hex") \
      timeout 900 wine "$build/tests/windows/win_window_drive_tests.exe" >"$out" 2>>"$log" </dev/null || status=1
  else
    status=1
  fi
  # COM1's bootsim has ended with the download's end command; one still running got none.
  if [ "${#sims[@]}" -gt 0 ] && kill -0 "${sims[0]}" 2>/dev/null; then
    echo "windows: COM1's bootsim got no end command" >&2
    status=1
  fi
  windows_stop_sims "${sims[@]}"
  if [ "${#sims[@]}" -gt 0 ]; then
    wait "${sims[0]}" || sim_status=$?
    wait "${sims[@]:1}" 2>/dev/null || true
  fi

  # Wine's console writes CR LF.
  sed -i 's/\r$//' "$out"
  grep -E '^\[ *(PASSED|FAILED) *\]' "$out" >&2 || true
  local failed
  # Each failed case once: its line with the time it took.
  failed=$(grep -c -E '^\[  FAILED  \] .* \([0-9]+ ms\)$' "$out" || true)
  grep -q '^\[  PASSED  \]' "$out" && [ "$failed" -eq 0 ] || { cat "$out" >&2; status=1; }
  grep -E '^(image)' "$build/window-com1.out" | sed "s/^/COM1: /" >&2
  [ "$sim_status" -eq 0 ] && grep -q '^image matches' "$build/window-com1.out" || status=1
  echo "windows: the window's cases: $failed failed" >&2
  return "$status"
}

# A loopback port that nothing listens at: the first of a few random ones not in
# /proc/net/tcp.
windows_free_port() {
  local port hex tries
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    port=$((40000 + RANDOM % 20000))
    hex=$(printf '%04X' "$port")
    grep -q ":$hex " /proc/net/tcp /proc/net/tcp6 2>/dev/null || { echo "$port"; return 0; }
  done
  return 1
}

# bootsim behind ser2net, speaking RFC 2217 on a free loopback port; downloader-cli.exe
# names it rfc2217://127.0.0.1:PORT, so the download goes over Winsock.
windows_check_network_download() {
  local root=$1 build=$2 host=$3 port config sim server cli_status=0 status=0 hex tries=0
  port=$(windows_free_port) || { echo "windows: no free loopback port" >&2; return 1; }
  hex=$(printf '%04X' "$port")
  config="$build/ser2net.yaml"
  printf '%s\n' '%YAML 1.1' '---' 'connection: &board' \
    "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,$port" \
    "  connector: serialdev,$build/net-dev,19200n81,local" '  options:' '    chardelay: false' >"$config"
  windows_clear_links "$build"
  windows_start_far_end "$build/bootsim-net.out" "$host/tools/bootsim" --link "$build/net-dev" \
    --compare "$root/examples/sample.hex" --timeout 120 || return 1
  sim=$far_end
  local ser2net=/usr/sbin/ser2net
  [ -x "$ser2net" ] || ser2net=ser2net
  "$ser2net" -d -u -c "$config" >"$build/ser2net.out" 2>&1 </dev/null &
  server=$!
  until grep -q "0100007F:$hex 00000000:0000 0A" /proc/net/tcp; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ] || ! kill -0 "$server" 2>/dev/null; then
      echo "windows: ser2net did not start listening:" >&2
      cat "$build/ser2net.out" >&2
      kill "$server" "$sim" 2>/dev/null || true
      return 1
    fi
    sleep 0.05
  done
  wine "$build/cli/downloader-cli.exe" -p "rfc2217://127.0.0.1:$port" "$(windows_path "$root/examples/sample.hex")" \
    >"$build/downloader-cli-net.out" 2>"$build/downloader-cli-net.err" </dev/null || cli_status=$?
  [ "$cli_status" -eq 0 ] || kill "$sim" 2>/dev/null || true
  tail -n 1 "$build/downloader-cli-net.err" >&2
  wait "$sim" || status=1
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  grep -E '^(bootsim|image)' "$build/bootsim-net.out" | sed "s/^/rfc2217: /" >&2
  grep -q '^image matches' "$build/bootsim-net.out" || status=1
  echo "windows: downloader-cli.exe exit code $cli_status" >&2
  [ "$cli_status" -eq 0 ] || { cat "$build/downloader-cli-net.err" >&2; status=1; }
  return "$status"
}

# One bootsim per port number given, each comparing its image with examples/sample.hex;
# downloader-cli.exe writes to them all in one run. Passes when the program and every
# simulated target end well and each image matches.
windows_check_download() {
  local root=$1 build=$2 host=$3
  shift 3
  local n far_end sims=() args=() cli_status=0 status=0
  windows_clear_links "$build"
  for n in "$@"; do
    windows_start_far_end "$build/bootsim-com$n.out" "$host/tools/bootsim" --link "$build/com$n" \
      --compare "$root/examples/sample.hex" --timeout 120 || { windows_stop_sims "${sims[@]}"; return 1; }
    sims+=("$far_end")
    args+=(--port "COM$n")
  done
  wine "$build/cli/downloader-cli.exe" "${args[@]}" "$(windows_path "$root/examples/sample.hex")" \
    >"$build/downloader-cli.out" 2>"$build/downloader-cli.err" </dev/null || cli_status=$?
  # A download that failed leaves its simulated target waiting for the end command.
  [ "$cli_status" -eq 0 ] || windows_stop_sims "${sims[@]}"
  tail -n 1 "$build/downloader-cli.err" >&2
  [ "$#" -gt 1 ] && cat "$build/downloader-cli.out" >&2
  local i=0
  for n in "$@"; do
    local sim_status=0
    wait "${sims[$i]}" || sim_status=$?
    i=$((i + 1))
    grep -E '^(bootsim|image)' "$build/bootsim-com$n.out" | sed "s/^/COM$n: /" >&2
    [ "$sim_status" -eq 0 ] && grep -q '^image matches' "$build/bootsim-com$n.out" || status=1
  done
  echo "windows: downloader-cli.exe exit code $cli_status" >&2
  [ "$cli_status" -eq 0 ] || status=1
  return "$status"
}

windows_stop_sims() {
  local pid
  for pid in "$@"; do
    kill "$pid" 2>/dev/null || true
  done
}

# The Windows name of a Linux path: drive Z: is the root.
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}
