#!/bin/sh
exec "${0%/*}/../captureFrame.sh" "$@"
