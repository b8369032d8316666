#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is
# missing. As root it installs them; otherwise it names them and stops.
set -euo pipefail

packages=(
  cmake g++ make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libcli11-dev zlib1g-dev libdeflate-dev
  libopenimageio-dev libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev
  ffmpeg imagemagick openimageio-tools python3
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine64
  dpkg-dev nsis zip unzip
  libopencolorio-dev libgs-common
  frei0r-plugins-dev melt gstreamer1.0-plugins-bad gstreamer1.0-tools
  slurm-wlm munge
  clang-format clang-tidy
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(imagemagick python3-opencv valgrind openimageio-tools)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "error: missing Debian packages: ${missing[*]}" >&2
  echo "       install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
