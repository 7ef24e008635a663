#!/usr/bin/env bash
# Installs every Debian package the whole project builds, tests and benchmarks with.
# Safe to run repeatedly: apt-get runs only when something is missing.
# --i386: instead, the 32-bit x86 sysroot of cmake/toolchains/i386.cmake
# (scripts/i386-sysroot.sh; the machine's own packages stay as they are).
set -euo pipefail

if [ "${1:-}" = "--i386" ]; then
  exec bash "$(dirname "${BASH_SOURCE[0]}")/i386-sysroot.sh"
fi

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev
  clang-format clang-tidy
  libevent-dev libspdlog-dev libfmt-dev libcjson-dev
  android-libboringssl-dev zlib1g-dev libminizip-dev
  libprotobuf-dev protobuf-compiler libprotobuf-c-dev protobuf-c-compiler
  libabsl-dev uuid-dev
  libopus-dev libvpx-dev libopenh264-dev libavcodec-dev libavutil-dev libavformat-dev libswresample-dev libswscale-dev libyuv-dev
  libwebrtc-audio-processing-dev
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  tshark ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libgstreamer-plugins-base1.0-dev
  openssl python3 python3-zfec python3-numpy
  sox espeak-ng libspeexdsp-dev
  libisal-dev gstreamer1.0-plugins-bad
  lld
  libngtcp2-dev
  dnsmasq-base
  nginx libnginx-mod-rtmp
  lldb-14
  nftables
  iproute2
  iperf3 vde-switch vde-wirefilter
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
