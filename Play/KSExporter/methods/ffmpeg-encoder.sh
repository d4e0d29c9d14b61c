#!/bin/bash
# The encoder of the ffmpeg methods, shared by their encoder.sh: reads PPM frames from
# the video pipe and raw samples from the sound pipe until both end, and writes the
# output file. First argument: the method (AVI, MPEG2, DV, MP4 or WebM); then the
# exporter's encoder arguments. With "--input-file F" instead of the pipes, the finished
# video F (the FLV method's, for its web page) is encoded anew into the output file.
#
# ffmpeg opens its inputs one after the other, but the exporter writes the two pipes
# from different processes at their own pace: reading the sound pipe only after the
# video one would stall the replay. So the sound is drained into a temporary file
# while the video is encoded, and a second, copying pass adds the sound.
set -u
method=$1; shift
video= input= sound= nosound=0 infps=25 outfps=25 inres= outres= output= tmpdir=/var/tmp
rate= channels= bits=16 signedness=signed endianness=little
mpegtarget= bframes= dvtarget= bitrate= minrate= maxrate= soundkbits=32 codec=
while [ $# -gt 0 ]; do
  case "$1" in
    --video-pipe) video=$2 ;;
    --input-file) input=$2 ;;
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
if { [ -z "$video" ] && [ -z "$input" ]; } || [ -z "$output" ]; then
  echo "encoder.sh: --video-pipe (or --input-file) and --output-file are needed" >&2
  exit 2
fi

size=${outres:-$inres}
# venc: video encoding; aenc: sound encoding; fmt: the output's container; mid and midin:
# how the video-only intermediate of the two-pass path is written and read back.
venc=()
aenc=()
aout=()
# Sizes that the codec needs even: the picture is padded with black, never scaled.
even=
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
  MP4)
    # What every browser plays: H.264 in 4:2:0 with AAC sound, the index at the front so
    # that playing starts before the whole file has arrived.
    venc=(-c:v "${codec:-libx264}" -pix_fmt yuv420p)
    [ -z "$bitrate" ] && venc+=(-crf 23)
    aenc=(-c:a aac)
    even=1
    fmt=(-f mp4 -movflags +faststart) mid=(-f matroska) midin=(-f matroska)
    ;;
  WebM)
    # VP9 with Opus. Opus knows no 44.1 kHz: its sound is 48 kHz.
    venc=(-c:v "${codec:-libvpx-vp9}" -pix_fmt yuv420p -deadline good -cpu-used 5 -row-mt 1)
    [ -z "$bitrate" ] && venc+=(-crf 32 -b:v 0)
    aenc=(-c:a libopus)
    aout=(-ar 48000)
    even=1
    fmt=(-f webm) mid=(-f matroska) midin=(-f matroska)
    ;;
  *) echo "encoder.sh: unknown method \"$method\"" >&2; exit 2 ;;
esac
# The frames arrive as the recording's screen is; the output size, when one was asked
# for, is made here. MPEG2 and DV have the size of their target.
filters=
case "$method" in
  AVI|MP4|WebM) [ -n "$outres" ] && filters="scale=${outres/x/:}" ;;
esac
[ -n "$even" ] && filters="${filters:+$filters,}pad=ceil(iw/2)*2:ceil(ih/2)*2"
[ -n "$filters" ] && venc+=(-vf "$filters")
[ -n "$bitrate" ] && venc+=(-b:v "${bitrate}k")
[ -n "$minrate" ] && venc+=(-minrate "${minrate}k")
[ -n "$maxrate" ] && venc+=(-maxrate "${maxrate}k" -bufsize "${maxrate}k")

if [ -n "$input" ]; then
  ffmpeg -nostdin -v error -y -i "$input" "${venc[@]}" "${aenc[@]}" "${aout[@]}" "${fmt[@]}" "$output"
  exit $?
fi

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
if [ $vstatus != 0 ]; then
  # The sound is of no use any more; waiting for its end would hold the export.
  kill "$drain" 2>/dev/null
  wait "$drain" 2>/dev/null
  exit $vstatus
fi
wait "$drain"
sstatus=$?
if [ $sstatus != 0 ]; then echo "encoder.sh: reading the sound pipe failed" >&2; exit 1; fi
layout=()
case "$channels" in
  1) layout=(-channel_layout mono) ;;
  2) layout=(-channel_layout stereo) ;;
esac
ffmpeg -nostdin -v error -y "${midin[@]}" -i "$work/video" \
  -f "$afmt" -ar "$rate" -ac "$channels" "${layout[@]}" -i "$work/sound.raw" \
  -map 0:v -map 1:a -c:v copy "${aenc[@]}" -b:a "${soundkbits%.*}k" -ar "$rate" "${aout[@]}" -ac "$channels" \
  -shortest "${fmt[@]}" "$output"
