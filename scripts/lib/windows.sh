# The Windows build and its checks under Wine, for scripts/test --windows: cross-compiles
# with mingw-w64 into build-windows/, then runs the tests and a whole download under wine64.
# The Linux side (win_line_peer, bootsim) comes from the host build; COM1 is the pty.

# Runs every step; returns non-zero when anything fails. Wine's standard error goes to
# build-windows/wine.log (a pipe would be held open by the Wine server).
windows_test() {
  local root build host gtest link log
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  build="${DOWNLOADER_WINDOWS_BUILD:-$root/build-windows}"
  host="${DOWNLOADER_HOST_BUILD:-$root/build}"
  gtest="$build/googletest-install"
  link="$build/com1"
  log="$build/wine.log"

  "$root/scripts/setup" --windows
  windows_build_host "$root" "$host" || return
  windows_build_googletest "$root" "$build" "$gtest" || return
  windows_build_cross "$root" "$build" "$gtest" || return

  export WINEPREFIX="$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  : >"$log"
  windows_prepare_prefix "$link" "$log" || return
  # One server and one set of Wine's own services for the whole run, started with
  # their outputs on the log, so that no later pipe (ctest's) is inherited and held.
  wineserver -p >>"$log" 2>&1 </dev/null
  wine cmd /c exit >>"$log" 2>&1 </dev/null
  local status=0
  windows_run_checks "$root" "$build" "$host" "$link" "$log" || status=$?
  wineserver -k >>"$log" 2>&1 || true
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
  if [ ! -f "$build/build.ninja" ]; then
    # The window needs a Windows Qt, which Debian does not have. The forced header
    # stands in for two Linux-only calls of app/ and download/ (see its comment).
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
      -DDOWNLOADER_WINDOW=OFF -DGTest_DIR="$gtest/lib/cmake/GTest" \
      -DCMAKE_CXX_FLAGS="-include $root/tests/windows/compat/PosixShims.h" >/dev/null || return
  fi
  local targets=(serial download app_settings windows_rules_tests win_serial_calls_tests win_serial_line_tests
                 win_download_tests)
  [ -f "$root/cli/win32/Win32Platform.cpp" ] && targets+=(downloader-cli)
  cmake --build "$build" --target "${targets[@]}" | { grep -v -E '^\[[0-9]+/[0-9]+\] ' || true; }
  return "${PIPESTATUS[0]}"
}

# A prefix made once; COM1 names the link in the registry. The Wine server maps it
# when it starts, overwriting any link of its own in dosdevices.
windows_prepare_prefix() {
  local link=$1 log=$2
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "windows: making the Wine prefix" >&2
    wine wineboot -i >>"$log" 2>&1 </dev/null || return
  fi
  wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$link" /f >>"$log" 2>&1 </dev/null || return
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

windows_stop_far_end() {
  kill "$far_end" 2>/dev/null || true
  wait "$far_end" 2>/dev/null || true
}

windows_run_checks() {
  local root=$1 build=$2 host=$3 link=$4 log=$5 status=0 far_end out

  echo "windows: unit tests under Wine" >&2
  out="$build/ctest.out"
  if ctest --test-dir "$build" --output-on-failure -R '^windows\.' -j "$(nproc)" >"$out" 2>&1 </dev/null; then
    grep -E 'tests passed' "$out" >&2
  else
    cat "$out" >&2
    status=1
  fi

  echo "windows: serial port on COM1 against a pseudo-terminal" >&2
  out="$build/win_serial_line_tests.out"
  windows_start_far_end "$build/line-peer.out" "$host/tests/windows/win_line_peer" "$link" || return 1
  wine "$build/tests/windows/win_serial_line_tests.exe" >"$out" 2>>"$log" </dev/null || status=1
  windows_stop_far_end
  grep -E '^\[ *(OK|FAILED|PASSED) *\]' "$out" >&2 || true
  grep -q '^\[  PASSED  \]' "$out" && ! grep -q '^\[  FAILED  \]' "$out" || { cat "$out" >&2; status=1; }

  if [ -f "$build/cli/downloader-cli.exe" ]; then
    echo "windows: downloader-cli.exe downloads examples/sample.hex to bootsim" >&2
    out="$build/bootsim.out"
    windows_start_far_end "$out" "$host/tools/bootsim" --link "$link" --compare "$root/examples/sample.hex" \
      --timeout 120 || return 1
    local cli_status=0 sim_status=0
    wine "$build/cli/downloader-cli.exe" --port COM1 "$(windows_path "$root/examples/sample.hex")" \
      >"$build/downloader-cli.out" 2>"$build/downloader-cli.err" </dev/null || cli_status=$?
    # A download that failed leaves the simulated target waiting for its end command.
    if [ "$cli_status" -ne 0 ]; then
      windows_stop_far_end
      sim_status=stopped
    else
      wait "$far_end" || sim_status=$?
    fi
    tail -n 1 "$build/downloader-cli.err" >&2
    cat "$out" >&2
    echo "windows: downloader-cli.exe exit code $cli_status, bootsim exit code $sim_status" >&2
    [ "$cli_status" -eq 0 ] && [ "$sim_status" = 0 ] && grep -q '^image matches' "$out" || status=1
  fi
  return "$status"
}

# The Windows name of a Linux path: drive Z: is the root.
windows_path() {
  printf 'Z:%s' "${1//\//\\}"
}
