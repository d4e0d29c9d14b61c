#!/bin/sh
# Lets the programs of the calling user connect to the X display given as the only
# argument without an authorization cookie: the display's host access list gets this
# user's local identity (server-interpreted "localuser"), and nobody else.
# Exit status: 0 on success, 2 for a wrong call, xhost's own status otherwise.
if [ "$#" -ne 1 ] || [ -z "$1" ]; then
  echo "usage: xhostlocal.sh <display>" >&2
  exit 2
fi
user=$(id -un) || exit 1
DISPLAY=$1 exec xhost "+si:localuser:$user"
