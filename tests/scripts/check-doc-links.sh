#!/usr/bin/env bash
# Every relative link of README.md and docs/*.md must lead to a file, and a link with
# "#anchor" into a Markdown page to one of its headings, so that moving a page or
# renaming a heading cannot leave a reader at a dead end.
# Usage: check-doc-links.sh [ROOT]  (the source tree by default)
# Prints each broken link as FILE:LINE: ... and exits 1 when there is one.
set -euo pipefail
root=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
cd "$root"

# One record a line for a Markdown file: "H<TAB>anchor" for each heading, as GitHub
# names it, and "L<TAB>line<TAB>target" for each link or image. Fenced code and code
# spans are left out; a paragraph is joined first, since a link's text or a code span
# may run over a line break.
scan() {
  # mawk, Debian's awk, has no interval expressions: " ? ? ?" stands for " {0,3}".
  awk '
    function anchor(text,    a, n) {
      a = tolower(text)
      gsub(/\[|\]\([^)]*\)/, "", a)         # a link in a heading keeps its text
      gsub(/[^a-z0-9 _-]/, "", a)
      gsub(/ /, "-", a)
      n = seen[a]++
      return n ? a "-" n : a
    }
    function flush(    rest, at, before, target, line, span) {
      # A code span keeps its line breaks (\001) and loses its text.
      rest = buf; buf = ""
      while (match(rest, /`[^`]*`/)) {
        span = substr(rest, RSTART, RLENGTH)
        gsub(/[^\001]/, "", span)
        buf = buf substr(rest, 1, RSTART - 1) span
        rest = substr(rest, RSTART + RLENGTH)
      }
      rest = buf rest; buf = ""
      line = start
      while (match(rest, /\]\([^)]*\)/)) {
        before = substr(rest, 1, RSTART)
        line += gsub(/\001/, "", before)
        target = substr(rest, RSTART + 2, RLENGTH - 3)
        sub(/^[ \001]+/, "", target); sub(/[ \001].*$/, "", target)
        sub(/^</, "", target); sub(/>$/, "", target)
        print "L\t" line "\t" target
        rest = substr(rest, RSTART + RLENGTH)
      }
      buf = ""; start = 0
    }
    /^ ? ? ?(```|~~~)/ { flush(); fence = !fence; next }
    fence { next }
    /^ ? ? ?#+ / {
      flush()
      text = $0
      sub(/^ *#+ +/, "", text); sub(/ +#* *$/, "", text)
      print "H\t" anchor(text)
      next
    }
    /^ ? ? ?\[[^]]+\]: *[^ ]/ {
      flush()
      target = $0
      sub(/^ *\[[^]]+\]: */, "", target); sub(/ .*$/, "", target)
      print "L\t" NR "\t" target
      next
    }
    /^[ \t]*$/ { flush(); next }
    { if (start == 0) start = NR; buf = buf (buf == "" ? "" : "\001") $0 }
    END { flush() }
  ' "$1"
}

declare -A anchors  # the anchors of each Markdown file, one a line, by path
has_anchor() {  # FILE ANCHOR
  if [ -z "${anchors[$1]+set}" ]; then
    anchors[$1]=$(scan "$1" | awk -F '\t' '$1 == "H" { print $2 }')
  fi
  grep -qxF -- "$2" <<<"${anchors[$1]}"
}

broken=0
report() { echo "$1:$2: $3" >&2; broken=1; }

pages=(README.md)
for page in docs/*.md; do [ -e "$page" ] && pages+=("$page"); done
for page in "${pages[@]}"; do
  [ -f "$page" ] || { report "$page" 0 "no such page"; continue; }
  dir=$(dirname "$page")
  while IFS=$'\t' read -r kind line target; do
    [ "$kind" = L ] || continue
    case "$target" in
      "") report "$page" "$line" "a link without a target"; continue ;;
      [a-zA-Z]*:*) scheme=${target%%:*}
         # http:, https:, mailto: and the like lead outside the tree.
         [[ "$scheme" =~ ^[a-zA-Z][a-zA-Z0-9+.-]*$ ]] && continue ;;
    esac
    path=${target%%#*}
    fragment=
    [ "$path" != "$target" ] && fragment=${target#*#}
    if [ -z "$path" ]; then
      file=$page
    elif [ "${path:0:1}" = / ]; then
      file=${path#/}
    else
      file=$(realpath -m --relative-to=. "$dir/$path")
    fi
    if [ ! -e "$file" ]; then
      report "$page" "$line" "$target: no file $file"
      continue
    fi
    [ -z "$fragment" ] && continue
    case "$file" in
      *.md) has_anchor "$file" "$fragment" ||
              report "$page" "$line" "$target: no heading #$fragment in $file" ;;
      *) report "$page" "$line" "$target: an anchor into $file, which has no headings to check" ;;
    esac
  done < <(scan "$page")
done
[ "$broken" -eq 0 ] || exit 1
echo "doc links: ${#pages[@]} pages, every relative link leads somewhere"
