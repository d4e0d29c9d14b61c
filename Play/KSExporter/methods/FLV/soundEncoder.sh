#!/bin/sh
# The FLV method's sound encoder: raw PCM from the sound pipe to MP3 frames in the
# encoded-sound pipe, which the exporter's FLV writer interleaves with the pictures.
#   --sound-input-pipe P --sound-output-pipe Q
#   --input-sound-samples-per-second R --input-sound-channels C
#   --input-bits-per-sound-sample B --input-sound-signedness signed|unsigned
#   --input-sound-endianness little|big --input-sound-scale linear
#   --input-sound-compression-method none
#   --output-sound-samples-per-second R2 --output-sound-bitrate KBITS
set -eu
in= out= rate=44100 channels=2 bits=16 sign=signed endian=little outrate= kbits=32
while [ $# -gt 0 ]; do
  case "$1" in
    --sound-input-pipe) in=$2 ;;
    --sound-output-pipe) out=$2 ;;
    --input-sound-samples-per-second) rate=$2 ;;
    --input-sound-channels) channels=$2 ;;
    --input-bits-per-sound-sample) bits=$2 ;;
    --input-sound-signedness) sign=$2 ;;
    --input-sound-endianness) endian=$2 ;;
    --output-sound-samples-per-second) outrate=$2 ;;
    --output-sound-bitrate) kbits=$2 ;;
    --input-sound-scale|--input-sound-compression-method) ;;
    *) echo "soundEncoder.sh: unknown argument \"$1\"" >&2; exit 2 ;;
  esac
  shift 2
done
[ -n "$in" ] && [ -n "$out" ] || { echo "soundEncoder.sh: pipes missing" >&2; exit 2; }
khz() { awk -v r="$1" 'BEGIN { printf "%g", r / 1000 }'; }
# Flash plays MP3 at 44.1, 22.05 and 11.025 kHz: the nearest of them not above the rate.
flvrate=${outrate:-$rate}
if [ "$flvrate" -ge 44100 ]; then flvrate=44100
elif [ "$flvrate" -ge 22050 ]; then flvrate=22050
else flvrate=11025; fi
mode=j
[ "$channels" = 1 ] && mode=m
# A constant bit rate from lame's table: the nearest one.
b=$(awk -v k="$kbits" 'BEGIN { n = split("8 16 24 32 40 48 56 64 80 96 112 128 160 192 224 256 320", t, " ");
  best = t[1]; for (i = 1; i <= n; i++) if ((t[i] - k) ^ 2 < (best - k) ^ 2) best = t[i]; print best }')
# The output is a pipe: no LAME tag, which would need a seek back to the start.
# lame gets the sound pipe as its standard input: opened by name, lame would open it
# once to look at it and again to read, and a writer that came in between would see
# the pipe closed and give up.
exec lame --quiet -r -s "$(khz "$rate")" --bitwidth "$bits" "--$sign" "--$endian-endian" \
  -m "$mode" -b "$b" --resample "$(khz "$flvrate")" -t - - < "$in" > "$out"
