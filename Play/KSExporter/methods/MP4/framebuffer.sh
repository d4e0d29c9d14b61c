#!/bin/sh
exec "${0%/*}/../framebuffer.sh" "$@"
