# Sourced by scripts/build: the build's progress from Ninja's "[done/total] step" lines.
# On a terminal one status line, rewritten in place, as Ninja draws it; otherwise
# (a log, CI) one line each time another 10 % is done or 30 s have passed. Every
# other line (a compiler's error, say) passes through to standard output, and a
# build with nothing to do prints nothing.
build_progress() {
  local terminal=0
  [ -t 2 ] && terminal=1
  local next=10 since=$SECONDS drawn=0 line done total what percent
  while IFS= read -r line; do
    if [[ $line =~ ^\[([0-9]+)/([0-9]+)\]\ (.*)$ ]]; then
      done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]} what=${BASH_REMATCH[3]}
      # CMake's own checks run before every build, also one with nothing to do.
      case $what in "Re-checking globbed directories..." | "Re-running CMake...") continue ;; esac
      percent=$(( done * 100 / total ))
      if (( terminal )); then
        printf '\r\033[K[%d/%d] %s' "$done" "$total" "${what:0:$(( ${COLUMNS:-80} - 14 ))}" >&2
        drawn=1
      elif (( percent >= next || SECONDS - since >= 30 )); then
        echo "build: $percent % ($done of $total steps)" >&2
        while (( next <= percent )); do next=$(( next + 10 )); done
        since=$SECONDS
      fi
    elif [[ $line != "ninja: no work to do." ]]; then
      if (( drawn )); then printf '\r\033[K' >&2; drawn=0; fi
      printf '%s\n' "$line"
    fi
  done
  if (( drawn )); then printf '\r\033[K' >&2; fi
  return 0
}
