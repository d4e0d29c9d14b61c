#!/bin/sh
exec "${0%/*}/../ffmpeg-encoder.sh" MP4 "$@"
