# Sets KEY=VALUE in [SECTION] of an INI file, keeping every other line as it is.
# Creates the key or the section where missing; lines it writes end in CR LF.
# Usage: awk -v section=Ports -v key=COM1 -v value=/dev/pts/3 -f ini-set.awk Loader.INI
function trim(s) { gsub(/^[ \t]+|[ \t\r]+$/, "", s); return s }
BEGIN { insec = 0; done = 0; seen = 0 }
{
  line = $0
  t = trim(line)
  if (t ~ /^\[.*\]$/) {
    if (insec && !done) { printf "%s=%s\r\n", key, value; done = 1 }
    name = trim(substr(t, 2, length(t) - 2))
    insec = (tolower(name) == tolower(section))
    if (insec) seen = 1
    print line
    next
  }
  if (insec && !done) {
    eq = index(line, "=")
    if (eq > 0 && tolower(trim(substr(line, 1, eq - 1))) == tolower(key)) {
      printf "%s=%s\r\n", key, value; done = 1; next
    }
  }
  print line
}
END {
  if (!done) {
    if (!seen) printf "[%s]\r\n", section
    printf "%s=%s\r\n", key, value
  }
}
