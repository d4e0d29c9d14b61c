#!/bin/bash
# One frame of the exporter's display (screen 0) as a binary PPM on standard output.
# Shared by the methods' captureFrame.sh. Arguments: --frameNumber N
# --soundSampleNumber S (not needed: the encoder counts frames itself).
set -o pipefail
xwd -root -silent | xwdtopnm 2>/dev/null
