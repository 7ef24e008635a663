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
  libwebrtc-audio-processing-dev libfdk-aac-dev
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  tshark ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libgstreamer-plugins-base1.0-dev
  openssl python3 python3-zfec python3-numpy
  sox espeak-ng libspeexdsp-dev
  libisal-dev gstreamer1.0-plugins-bad gstreamer1.0-libav
  lld
  libngtcp2-dev
  dnsmasq-base
  nginx libnginx-mod-rtmp
  lldb-14
  nftables
  iproute2
  iperf3 vde-switch vde-wirefilter
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# libfdk-aac-dev lives in Debian's non-free component, which a stock machine
# does not list. The entry is made from the machine's own Debian entry (its
# mirror, keyring and release), with the component changed, so no host name
# is written here. Written once; an existing non-free entry is kept.
NON_FREE_LIST=/etc/apt/sources.list.d/qovix-non-free.sources
add_non_free_entry() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && grep -qE '^[^#]*[[:space:]]non-free([[:space:]]|$)' "$f" && return 0
  done
  local codename
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "install-deps: no release codename in /etc/os-release" >&2; return 1; }
  local entry=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    # The deb822 stanza that serves the release itself (not -updates or -security).
    entry=$(awk -v rel="$codename" '
      function flush() {
        if (uris != "" && has_rel) {
          print "Types: deb"; print "URIs: " uris; print "Suites: " rel; print "Components: non-free"
          if (key != "") print "Signed-By: " key
          done = 1
        }
        uris = ""; key = ""; has_rel = 0
      }
      done { next }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^URIs:/ { uris = $0; sub(/^URIs:[[:space:]]*/, "", uris) }
      /^Signed-By:/ { key = $0; sub(/^Signed-By:[[:space:]]*/, "", key) }
      /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == rel) has_rel = 1 }
      END { if (!done) flush() }' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$entry" ] && [ -f /etc/apt/sources.list ]; then
    # One-line form: the first "deb <uri> <release> ..." line, options kept.
    entry=$(awk -v rel="$codename" '
      $1 == "deb" {
        opts = ""; i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) { opts = opts $i " "; i++ } opts = opts $i " "; i++ }
        if ($(i + 1) == rel) { print "deb " opts $i " " rel " non-free"; exit }
      }' /etc/apt/sources.list)
    [ -n "$entry" ] && NON_FREE_LIST=/etc/apt/sources.list.d/qovix-non-free.list
  fi
  [ -n "$entry" ] || { echo "install-deps: no Debian entry to derive non-free from" >&2; return 1; }
  echo "install-deps: adding the non-free component of the machine's Debian mirror ($NON_FREE_LIST)"
  printf '%s\n' "$entry" | $SUDO tee "$NON_FREE_LIST" >/dev/null
}

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

case " ${missing[*]} " in *" libfdk-aac-dev "*) add_non_free_entry ;; esac
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
