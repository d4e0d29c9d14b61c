#!/bin/sh
# The exporter's own X server: an Xvfb with the recorded screens, reachable as the
# display number the exporter names. Shared by the methods' framebuffer.sh.
#   --display-num N
#   --screen I WxHxD                      (one per recorded screen, in order)
#   --default-visual I D,CLASS,R.G.B,BITS  (the screen's default visual)
#   --visual I D,CLASS,R.G.B,BITS          (further visuals; Xvfb makes its own)
# Runs in the foreground as the exporter's child; the exporter ends it by its pid.
set -eu
num=
screens=
class=
while [ $# -gt 0 ]; do
  case "$1" in
    --display-num) num=$2; shift 2 ;;
    --screen) screens="$screens -screen $2 $3"; shift 3 ;;
    --default-visual)
      # Screen 0's default visual class becomes Xvfb's default class (e.g. 8-bit
      # PseudoColor recordings).
      if [ "$2" = 0 ]; then class=$(echo "$3" | cut -d, -f2); fi
      shift 3 ;;
    --visual) shift 3 ;;
    *) echo "framebuffer.sh: unknown argument \"$1\"" >&2; exit 2 ;;
  esac
done
[ -n "$num" ] || { echo "framebuffer.sh: --display-num missing" >&2; exit 2; }
[ -n "$screens" ] || screens="-screen 0 1024x768x24"
cc=
if [ -n "$class" ] && [ "$class" != 4 ]; then cc="-cc $class"; fi
# shellcheck disable=SC2086  # the screen list is split into words on purpose
exec Xvfb ":$num" $screens $cc -nolisten tcp -noreset
