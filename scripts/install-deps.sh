#!/usr/bin/env bash
# Installs, with apt-get, the Debian 12 packages of one set, and only those that are
# missing, so a second run does nothing:
#
#   scripts/install-deps.sh [run|test]
#
# run: what `make run` needs (building the executable and the engine stand-in, and the
# demo under a private Xvfb). test (the default): the run set and all that the tests,
# benchmarks, sanitizer builds and fuzzing add.
set -euo pipefail

run_packages=(
  # build
  cmake ninja-build g++ pkg-config make
  libglfw3-dev libegl-dev libgl-dev libx11-dev libxcursor-dev libxrandr-dev
  # the clipboard: xcb on a connection of its own
  libxcb1-dev
  # the keyboard's keymap: libxkbcommon on an XCB connection of its own
  libxkbcommon-x11-dev libxcb-xkb-dev
  libxcb1-dev libxcb-present-dev libxcb-randr0-dev
  libpng-dev libicu-dev libsimdjson-dev nlohmann-json3-dev
  libboost-dev libboost-stacktrace-dev libfmt-dev
  # sd-bus, for the desktop settings
  libsystemd-dev
  # the screen readers' bridge: ATK and atk-bridge with GLib, and the accessibility
  # bus that atk-bridge starts by D-Bus activation
  libatk1.0-dev libatk-bridge2.0-dev libglib2.0-dev at-spi2-core
  # run time: Mesa's EGL/GL on llvmpipe
  libegl1 libegl-mesa0 libgl1-mesa-dri
  # the demo without a display: Xvfb, the pointer and keys, the screenshot;
  # python3 also runs scripts/fetch-engine.sh
  xvfb xdotool imagemagick python3
)

test_packages=(
  # unit tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # end-to-end tests: real X clients, a second monitor, a window manager
  xauth x11-utils x11-xserver-utils xclip openbox
  # the clipboard's hostile and slow peers, written with python-xlib
  python3-xlib
  xserver-xorg-core xserver-xorg-video-dummy
  # keyboard layouts: the XKB rules the unit tests compile keymaps from, setxkbmap,
  # and XTest to press keys by code (through ctypes)
  xkb-data x11-xkb-utils libxtst6
  # the installed desktop entry and AppStream metainfo checked as desktops and software
  # centres read them; the .deb's Depends computed by dpkg-shlibdeps
  desktop-file-utils appstream dpkg-dev
  # cursor themes the mouse cursor tests show: one with every freedesktop name, one with the older X names
  adwaita-icon-theme dmz-cursor-theme
  valgrind
  # the desktop settings tests: a private session bus and a fake portal on it
  dbus-daemon python3-dbus python3-gi
  # the accessibility tests: a real AT-SPI client
  python3-pyatspi gir1.2-atspi-2.0
  # the input method tests: a real ibus-daemon with a table engine built from a four-line table,
  # ibus-hangul, ibus-anthy, ibus-m17n (Vietnamese telex), and Fcitx5 with its hangul engine
  # behind its IBus frontend
  ibus ibus-table ibus-hangul ibus-anthy ibus-m17n fcitx5 fcitx5-modules fcitx5-hangul
  # fuzzing: libFuzzer and its sanitizer runtimes (clang 16 is the first that compiles
  # libstdc++ 12's <expected>)
  clang-16 libclang-rt-16-dev
  # make lint: the house style's formatter and static analysis (the Makefile's LLVM_VERSION)
  clang-format-19 clang-tidy-19
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: $0 [run|test]" >&2
    exit 2
    ;;
esac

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
