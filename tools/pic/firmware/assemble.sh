#!/bin/sh
# Assembles one program with gpasm into OUT.hex (INHX8M: 16-bit addresses, no type 04
# records) and OUT.cod. A warning or message that gpasm prints stops the build as a
# compiler's warning does, and leaves no image behind.
# Usage: assemble.sh GPASM OUT.hex SOURCE.asm
gpasm=$1 hex=$2 source=$3
out=$("$gpasm" --warning 0 --hex-format inhx8m -o "$hex" "$source" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$out" ]; then
  printf '%s\n' "$out" >&2
  rm -f "$hex" "${hex%.hex}.cod"
  exit 1
fi
