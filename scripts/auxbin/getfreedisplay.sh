#!/bin/sh
# Prints the number of the first X display, from the start number given as the only
# argument (0 when missing) upwards, that no local server holds: neither its socket
# nor its lock file exists.
n=${1:-0}
case $n in
  '' | *[!0-9]*) n=0 ;;
esac
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
  n=$((n + 1))
done
echo "$n"
