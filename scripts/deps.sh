#!/bin/sh
# Installs what the build and the tests need on a fresh Debian machine: the
# Debian packages (apt-get when root; otherwise prints the one command to run and
# stops) and the pinned npm packages.
#   scripts/deps.sh [PACKAGE...]   also the Debian packages named (an optional tool)
set -eu
cd "$(dirname "$0")/.."

packages="cmake ninja-build g++ pkg-config googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsamplerate0-dev nlohmann-json3-dev g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  wine wine64 xvfb xauth x11-utils pulseaudio pulseaudio-utils sox chromium fonts-noto-cjk
  nodejs npm clang-format libgtk-3-dev libwebkit2gtk-4.1-dev libpulse-dev xdotool imagemagick
  openssl clang lld llvm libclang-rt-14-dev libxml2-utils unzip
  pipewire pipewire-pulse wireplumber pipewire-bin libpipewire-0.3-dev mutter
  nsis osslsigncode lintian desktop-file-utils appstream librsvg2-bin man-db dbus-daemon dbus valgrind openbox
  gstreamer1.0-pulseaudio $*"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # npm ships with NodeSource's nodejs; do not ask for Debian's when node has it.
    if [ "$p" = npm ] && command -v npm >/dev/null 2>&1; then continue; fi
    missing="$missing $p"
  fi
done

if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing:$missing"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
  else
    echo "Missing packages. Run this once, then try again:"
    echo "  sudo apt-get install -y --no-install-recommends$missing"
    exit 1
  fi
fi

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund --loglevel=error
fi
