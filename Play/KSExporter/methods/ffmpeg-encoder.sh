#!/bin/bash
# The encoder of the ffmpeg methods, shared by their encoder.sh: reads PPM frames from
# the video pipe and raw samples from the sound pipe until both end, and writes the
# output file. First argument: the method (AVI, MPEG2 or DV); then the exporter's
# encoder arguments.
#
# ffmpeg opens its inputs one after the other, but the exporter writes the two pipes
# from different processes at their own pace: reading the sound pipe only after the
# video one would stall the replay. So the sound is drained into a temporary file
# while the video is encoded, and a second, copying pass adds the sound.
set -u
method=$1; shift
video= sound= nosound=0 infps=25 outfps=25 inres= outres= output= tmpdir=/var/tmp
rate= channels= bits=16 signedness=signed endianness=little
mpegtarget= bframes= dvtarget= bitrate= minrate= maxrate= soundkbits=32 codec=
while [ $# -gt 0 ]; do
  case "$1" in
    --video-pipe) video=$2 ;;
    --sound-pipe) sound=$2 ;;
    --no-sound) nosound=1; shift; continue ;;
    --input-frames-per-second) infps=$2 ;;
    --output-frames-per-second) outfps=$2 ;;
    --input-resolution) inres=$2 ;;
    --output-resolution) outres=$2 ;;
    --output-file) output=$2 ;;
    --tempdir) tmpdir=$2 ;;
    --input-sound-samples-per-second) rate=$2 ;;
    --input-sound-channels) channels=$2 ;;
    --input-bits-per-sound-sample) bits=$2 ;;
    --input-sound-signedness) signedness=$2 ;;
    --input-sound-endianness) endianness=$2 ;;
    --input-sound-scale|--input-sound-compression-method) ;;
    --special-mpeg-target) mpegtarget=$2 ;;
    --special-mpeg-bframes) bframes=$2 ;;
    --special-dv-target) dvtarget=$2 ;;
    --output-bitrate) bitrate=$2 ;;
    --output-min-bitrate) minrate=$2 ;;
    --output-max-bitrate) maxrate=$2 ;;
    --output-sound-bitrate) soundkbits=$2 ;;
    --output-codec) codec=$2 ;;
    *) echo "encoder.sh: unknown argument \"$1\"" >&2; exit 2 ;;
  esac
  shift 2
done
if [ -z "$video" ] || [ -z "$output" ]; then
  echo "encoder.sh: --video-pipe and --output-file are needed" >&2
  exit 2
fi

size=${outres:-$inres}
# venc: video encoding; aenc: sound encoding; fmt: the output's container; mid and midin:
# how the video-only intermediate of the two-pass path is written and read back.
venc=()
aenc=()
case "$method" in
  AVI)
    venc=(-c:v "${codec:-mpeg4}")
    [ -n "$bframes" ] && venc+=(-bf "$bframes")
    aenc=(-c:a libmp3lame)
    fmt=(-f avi) mid=(-f avi) midin=(-f avi)
    ;;
  MPEG2)
    venc=(-target "${mpegtarget:-pal-dvd}")
    [ -n "$bframes" ] && venc+=(-bf "$bframes")
    aenc=(-c:a ac3)
    # A DVD program stream without the DVD navigation packets, which only DVD
    # authoring needs and which players report as an unknown stream.
    fmt=(-f vob) mid=(-f vob) midin=(-f mpeg)
    ;;
  DV)
    venc=(-target "${dvtarget:-pal}-dv" -c:v dvvideo)
    aenc=(-c:a pcm_s16le)
    mid=(-f dv) midin=(-f dv)
    # A raw DV stream (".dv") carries no duration, so players estimate it; AVI keeps no
    # channel layout for PCM sound. Any other name gets DV in a QuickTime container,
    # which keeps both.
    case "$output" in
      *.dv|*.DV) fmt=(-f dv) ;;
      *.avi|*.AVI) fmt=(-f avi) ;;
      *) fmt=(-f mov -write_tmcd 0) ;;
    esac
    ;;
  *) echo "encoder.sh: unknown method \"$method\"" >&2; exit 2 ;;
esac
[ -n "$size" ] && [ "$method" = AVI ] && venc+=(-vf "scale=${size/x/:}")
[ -n "$bitrate" ] && venc+=(-b:v "${bitrate}k")
[ -n "$minrate" ] && venc+=(-minrate "${minrate}k")
[ -n "$maxrate" ] && venc+=(-maxrate "${maxrate}k" -bufsize "${maxrate}k")

work=$(mktemp -d "$tmpdir/krel-encoder.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

videoin=(-f image2pipe -c:v ppm -framerate "$infps" -i "$video")
if [ "$nosound" = 1 ] || [ -z "$sound" ]; then
  ffmpeg -nostdin -v error -y "${videoin[@]}" "${venc[@]}" -r "$outfps" -an "${fmt[@]}" "$output"
  exit $?
fi

case "$signedness$bits" in
  unsigned8) afmt=u8 ;;
  signed8) afmt=s8 ;;
  *) [ "$signedness" = signed ] && s=s || s=u
     [ "$endianness" = big ] && e=be || e=le
     afmt="$s$bits$e" ;;
esac
cat "$sound" > "$work/sound.raw" &
drain=$!
ffmpeg -nostdin -v error -y "${videoin[@]}" "${venc[@]}" -r "$outfps" -an "${mid[@]}" "$work/video"
vstatus=$?
wait "$drain"
sstatus=$?
if [ $vstatus != 0 ]; then exit $vstatus; fi
if [ $sstatus != 0 ]; then echo "encoder.sh: reading the sound pipe failed" >&2; exit 1; fi
layout=()
case "$channels" in
  1) layout=(-channel_layout mono) ;;
  2) layout=(-channel_layout stereo) ;;
esac
ffmpeg -nostdin -v error -y "${midin[@]}" -i "$work/video" \
  -f "$afmt" -ar "$rate" -ac "$channels" "${layout[@]}" -i "$work/sound.raw" \
  -map 0:v -map 1:a -c:v copy "${aenc[@]}" -b:a "${soundkbits%.*}k" -ar "$rate" -ac "$channels" \
  -shortest "${fmt[@]}" "$output"
