#!/usr/bin/env bash
# Makes the 32-bit x86 (i386) sysroot that cmake/toolchains/i386.cmake builds
# against: Debian's i386 packages of every library the tree links, unpacked
# into one folder (QOVIX_I386_SYSROOT, /opt/qovix/i386-sysroot by default).
#
# The packages are not installed into the machine's own package database:
# libevent-dev and android-libboringssl-dev cannot sit beside their amd64
# versions, and the amd64 packages everyone builds with must stay as they are.
# A private apt configuration (its own state, lists and cache beside the
# sysroot, architecture i386, the machine's own Debian sources) resolves the
# dependencies against an empty package list and downloads them; each package
# is then unpacked with dpkg-deb into a merged-/usr tree, its absolute links
# made relative so that they resolve inside the sysroot, and the JDK's
# programs pointed at the sysroot's loader so that they run on this machine.
#
# Safe to run repeatedly: a stamp of the package list and of this script
# skips the work when the sysroot is already complete.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sysroot=${QOVIX_I386_SYSROOT:-/opt/qovix/i386-sysroot}
work="$sysroot.apt"

PACKAGES=(
  libc6-dev libstdc++-12-dev libgcc-12-dev
  libevent-dev libspdlog-dev libfmt-dev libcjson-dev
  android-libboringssl-dev zlib1g-dev libminizip-dev
  libprotobuf-dev libprotobuf-c-dev
  libabsl-dev uuid-dev
  libopus-dev libvpx-dev libopenh264-dev libavcodec-dev libavutil-dev libavformat-dev
  libswresample-dev libswscale-dev libyuv-dev
  libwebrtc-audio-processing-dev libfdk-aac-dev
  openjdk-17-jdk-headless
  libgtest-dev libgmock-dev libbenchmark-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  libspeexdsp-dev libngtcp2-dev
)

stamp="$sysroot/.qovix-sysroot"
want=$(printf '%s\n' "${PACKAGES[@]}" | cat - "${BASH_SOURCE[0]}" | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ]; then
  echo "i386 sysroot: $sysroot is complete"
  exit 0
fi

# The host tools the sysroot's preparation and the cross build use.
host_tools=(dpkg-dev patchelf clang lld ccache ninja-build cmake pkg-config
  protobuf-compiler protobuf-c-compiler openjdk-17-jdk-headless)
missing=()
for p in "${host_tools[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "i386 sysroot: installing the host tools ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

t0=$(date +%s)
$SUDO mkdir -p "$sysroot" "$work"
$SUDO chown "$(id -u):$(id -g)" "$sysroot" "$work"
mkdir -p "$work/etc/sources.list.d" "$work/etc/preferences.d" "$work/etc/apt.conf.d" \
  "$work/lists/partial" "$work/archives/partial" "$work/cache"
: >"$work/status"
# The machine's own Debian entries, read now: no mirror name is kept here.
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ]; then
  cp "$sources" "$work/etc/sources.list.d/debian.sources"
  # libfdk-aac-dev comes from the non-free entry install-deps.sh writes.
  non_free=/etc/apt/sources.list.d/qovix-non-free.sources
  [ ! -f "$non_free" ] || cp "$non_free" "$work/etc/sources.list.d/"
elif [ -f /etc/apt/sources.list ]; then
  grep -E '^deb ' /etc/apt/sources.list >"$work/etc/sources.list.d/debian.list"
else
  echo "i386 sysroot: no Debian sources on this machine" >&2
  exit 1
fi
cat >"$work/apt.conf" <<EOF
APT::Architecture "i386";
APT::Architectures { "i386"; };
APT::Install-Recommends "false";
APT::Install-Suggests "false";
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$work/etc/sources.list.d";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "$work/etc/preferences.d";
Dir::Etc::Parts "$work/etc/apt.conf.d";
Dir::State "$work";
Dir::State::Lists "$work/lists";
Dir::State::status "$work/status";
Dir::Cache "$work/cache";
Dir::Cache::Archives "$work/archives";
EOF
apt=(apt-get -c "$work/apt.conf" -o Debug::NoLocking=1 -qq)
APT_CONFIG="$work/apt.conf" "${apt[@]}" update
# Against an empty package list apt names the whole closure; the cache keeps
# each as name_version_arch.deb (an epoch's colon written %3a).
APT_CONFIG="$work/apt.conf" "${apt[@]}" install -s "${PACKAGES[@]}" |
  sed -nE 's/^Inst ([^ ]+) \(([^ ]+) .*\[([a-z0-9]+)\].*/\1_\2_\3.deb/p' | sed 's/:/%3a/' >"$work/debs.txt"
echo "i386 sysroot: $(wc -l <"$work/debs.txt") packages"
APT_CONFIG="$work/apt.conf" "${apt[@]}" install --download-only -y "${PACKAGES[@]}" >/dev/null
t1=$(date +%s)

# A fresh tree each time, merged /usr as on a Debian 12 system.
rm -rf "$sysroot.new"
mkdir -p "$sysroot.new/usr/lib" "$sysroot.new/usr/bin" "$sysroot.new/usr/sbin"
ln -s usr/lib "$sysroot.new/lib"
ln -s usr/bin "$sysroot.new/bin"
ln -s usr/sbin "$sysroot.new/sbin"
# The packages own distinct files, so they unpack side by side.
export sysroot work
xargs -P "$(nproc)" -I{} sh -c 'dpkg-deb --fsys-tarfile "$work/archives/$1" |
  tar -x -C "$sysroot.new" --keep-directory-symlink --no-same-owner' _ {} <"$work/debs.txt"
# Absolute links (libfoo.so -> /lib/i386-linux-gnu/libfoo.so.1, the JDK's
# conf -> /etc/java-17-openjdk) would otherwise point into the machine.
python3 - "$sysroot.new" <<'EOF'
import os, sys
top = sys.argv[1]
for folder, dirs, files in os.walk(top):
    for name in dirs + files:
        path = os.path.join(folder, name)
        if not os.path.islink(path):
            continue
        target = os.readlink(path)
        if target.startswith('/'):
            os.unlink(path)
            os.symlink(os.path.relpath(top + target, folder), path)
EOF
# CMake package files that name their files by absolute path (cJSON's) would
# hand the machine's own folders to the build.
find "$sysroot.new/usr/lib/i386-linux-gnu/cmake" "$sysroot.new/usr/share" -name '*.cmake' \
  -exec grep -lE '"/usr/' {} + | xargs -r sed -i 's|"/usr/|"${CMAKE_SYSROOT}/usr/|g'
# The JDK's programs (the join demo runs java) start through the sysroot's
# loader and find its libraries first, wherever they are started from.
libdirs="$sysroot/usr/lib/i386-linux-gnu:$sysroot/usr/lib"
jdk=$(ls -d "$sysroot.new"/usr/lib/jvm/java-17-openjdk-i386)
for program in "$jdk"/bin/*; do
  [ -L "$program" ] && continue
  head -c 4 "$program" | grep -q 'ELF' || continue
  rpath=$(patchelf --print-rpath "$program")
  patchelf --set-interpreter "$sysroot/lib/ld-linux.so.2" \
    --force-rpath --set-rpath "${rpath:+$rpath:}$libdirs" "$program"
done
rm -rf "$sysroot"
mv "$sysroot.new" "$sysroot"
# The packages are unpacked; half a gigabyte of them need not stay.
APT_CONFIG="$work/apt.conf" "${apt[@]}" clean
echo "$want" >"$stamp"
echo "i386 sysroot: $sysroot ready (download $((t1 - t0)) s, unpack $(($(date +%s) - t1)) s)"
