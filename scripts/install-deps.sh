#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Kestrel needs.
# Idempotent and non-interactive; runs "apt-get update" once per call only when
# something is missing. With --bench also what only the benchmarks run, which
# neither the build nor the tests need.
#
#   bash scripts/install-deps.sh [--bench]
set -euo pipefail

packages=(
  # toolchain and test framework
  build-essential g++ cmake ninja-build pkg-config meson libgtest-dev libgmock-dev
  libbenchmark-dev clang libclang-rt-14-dev
  # a compiler cache kept outside the clone: a second build on the same machine is quick
  ccache
  # X client libraries
  libx11-dev libxext-dev libxt-dev libxmu-dev libxpm-dev libxi-dev libxinerama-dev
  libxrandr-dev libxfixes-dev libxdamage-dev libxtst-dev libxcomposite-dev libxrender-dev libsm-dev
  libice-dev libxau-dev libxdmcp-dev libxkbfile-dev libxcb1-dev libxcb-xinput-dev libxres-dev
  xcb-proto python3-xcbgen libmotif-dev x11proto-dev
  # the Athena command button of the dialog's decoration in front of the playback
  libxaw7-dev
  # the X.Org server source and what its build needs
  xorg-server-source libxfont-dev libpixman-1-dev libxshmfence-dev libxcvt-dev
  libepoxy-dev libtirpc-dev libssl-dev libbsd-dev libmd-dev libgl-dev mesa-common-dev
  libsystemd-dev libaudit-dev libselinux1-dev libfreetype-dev libfontenc-dev xfonts-base
  xfonts-utils x11-xkb-utils xkb-data
  # other libraries
  zlib1g-dev libdeflate-dev libzstd-dev libasound2-dev libpulse-dev libvorbis-dev libogg-dev libicu-dev
  libeigen3-dev libxerces-c-dev
  # keysym to UTF-8 of the input visualisation; label fonts of its keyboard image
  libxkbcommon-dev xfonts-75dpi xfonts-100dpi
  # the image codec benchmark compares with PNG
  libpng-dev
  # programs run at run time and in tests
  xvfb xauth x11-apps x11-utils x11-xserver-utils xterm xdotool gzip zstd bzip2 xz-utils
  vorbis-tools netpbm
  # WAV files and reference decodes of the sound playback tests and benchmark
  sox
  # sound recording tests: a private PulseAudio daemon, ALSA's pulse and file plug-ins
  pulseaudio pulseaudio-utils alsa-utils libasound2-plugins
  # a fast clock for the sound recorder's 60-second start-up deadline
  faketime
  # the capture recorder's benchmark compares with ffmpeg's x11grab
  ffmpeg bc time
  # a compositing manager that holds the overlay window in the capture recorder's tests
  picom
  # the proxy's GLX (software GL provider and the GL clients of its tests) and
  # the XInput clients of its device tests
  libgl1-mesa-dri mesa-utils xinput
  # GTK3 programs (cairo draws through MIT-SHM) and a Qt5 editor that the proxy's and
  # the pass-through's tests run
  mousepad gtk-3-examples featherpad
  # the Tk shell that the toolkit matrix runs beside them
  tk
  # Inkscape, whose menus the replay tests record and play back
  inkscape
  # a window manager that shapes the frames of shaped windows, for the replay tests,
  # and XFCE's (with the session bus its settings come over), under which they
  # record desktop sessions
  openbox xfwm4 dbus-daemon
  # the GTK4 and Qt6 Widgets editors of the toolkit matrix, built with the tests
  libgtk-4-dev qt6-base-dev
  # X.Org with the dummy video driver as the real server of the tests on X.Org (its
  # inputtest input driver, which the tests drive, comes with the server)
  xserver-xorg-core xserver-xorg-video-dummy
  # the exporter: netpbm's headers, the MP3 encoder
  # of the FLV method, and the checkers its tests run on FLV, SWF and HTML output
  libnetpbm-dev lame flvmeta mediainfo tidy
  # the FLV method's player templates are compiled from Haxe source
  haxe
  # the access tests: a PID namespace of their own, and the proxy's file calls traced
  util-linux strace
  # the stacks of a proxy that the fuzz test finds stalled
  gdb
)

# bench/browser and bench/replaybrowser: the browsers and the video player they record
bench_packages=(firefox-esr chromium mpv)
case "${1:-}" in
  "") ;;
  --bench) packages+=("${bench_packages[@]}") ;;
  *) echo "usage: $0 [--bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
