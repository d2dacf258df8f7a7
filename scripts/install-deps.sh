#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages that building, testing and the demo need,
# and only those that are missing, so a second run does nothing.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config make
  libglfw3-dev libegl-dev libgl-dev libx11-dev libxcursor-dev libxrandr-dev
  libpng-dev libicu-dev libsimdjson-dev nlohmann-json3-dev
  libboost-dev libboost-stacktrace-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsystemd-dev
  # run time: Mesa's EGL/GL on llvmpipe
  libegl1 libegl-mesa0 libgl1-mesa-dri
  # tests and the demo: a display, real X clients, screenshots
  xvfb xauth x11-utils x11-xserver-utils xdotool xclip imagemagick openbox
  xserver-xorg-core xserver-xorg-video-dummy
  # cursor themes the mouse cursor tests show: one with every freedesktop name, one with the older X names
  adwaita-icon-theme dmz-cursor-theme
  python3 valgrind
  # the desktop settings tests: a private session bus and a fake portal on it
  dbus-daemon python3-dbus python3-gi
  # fuzzing: libFuzzer and its sanitizer runtimes (clang 16 is the first that compiles
  # libstdc++ 12's <expected>)
  clang-16 libclang-rt-16-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "install-deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
