#!/bin/sh
# Starts a desktop session on an X display (the display of a nested recording proxy).
#   start-linux-xsession.sh --display <display> --auto
#       the system's default session manager (x-session-manager), else the first of a
#       few known desktops that is installed
#   start-linux-xsession.sh --display <display> --display-manager <dm> --session <name>
#       the session <name> as the display manager's session files describe it
#       (/usr/share/xsessions/<name>.desktop, the name compared without case)
# The session runs in the foreground of this script; its end ends the script.
display= mode= dm= session=
while [ "$#" -gt 0 ]; do
  case $1 in
    --display) display=$2; shift 2 ;;
    --auto) mode=auto; shift ;;
    --display-manager) dm=$2; mode=explicit; shift 2 ;;
    --session) session=$2; mode=explicit; shift 2 ;;
    *) echo "start-linux-xsession.sh: unknown argument \"$1\"" >&2; exit 2 ;;
  esac
done
if [ -z "$display" ] || [ -z "$mode" ]; then
  echo "usage: start-linux-xsession.sh --display <display> (--auto | --display-manager <dm> --session <name>)" >&2
  exit 2
fi
DISPLAY=$display
export DISPLAY

if [ "$mode" = explicit ] && [ -n "$session" ]; then
  for file in /usr/share/xsessions/*.desktop; do
    [ -f "$file" ] || continue
    base=$(basename "$file" .desktop)
    name=$(sed -n 's/^Name=//p' "$file" | head -n 1)
    lower=$(printf '%s' "$session" | tr '[:upper:]' '[:lower:]')
    if [ "$(printf '%s' "$base" | tr '[:upper:]' '[:lower:]')" = "$lower" ] ||
       [ "$(printf '%s' "$name" | tr '[:upper:]' '[:lower:]')" = "$lower" ]; then
      command=$(sed -n 's/^Exec=//p' "$file" | head -n 1)
      # The Exec line is the session's own command line, written by its package.
      [ -n "$command" ] && exec sh -c "$command"
    fi
  done
  echo "start-linux-xsession.sh: no session \"$session\" (display manager \"$dm\"); starting the default" >&2
fi

for program in x-session-manager gnome-session startplasma-x11 startxfce4 mate-session startlxde xterm; do
  if command -v "$program" >/dev/null 2>&1; then
    exec "$program"
  fi
done
echo "start-linux-xsession.sh: no session program found" >&2
exit 1
