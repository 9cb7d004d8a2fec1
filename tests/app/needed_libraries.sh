#!/bin/sh
# The shared libraries a program names as its needs (its dynamic section), against those it
# must not load at start: they come in a plugin on first use, or the program doesn't call them.
#
#   needed_libraries.sh PROGRAM REQUIRED FORBIDDEN...   (names as prefixes, e.g. libQt6Svg)
set -eu
program=$1 required=$2
shift 2
needed=$(LC_ALL=C readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
case "$needed" in
  *"$required"*) ;;
  *) echo "$program: no $required among its needs; readelf read: $needed" >&2; exit 1 ;;
esac
rc=0
for lib in "$@"; do
  if printf '%s\n' "$needed" | grep -q "^$lib"; then
    echo "$program needs $lib at start" >&2
    rc=1
  fi
done
exit $rc
