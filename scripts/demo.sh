#!/usr/bin/env bash
# Builds the example program in a release build and runs it on embedded
# defaults. Its log files go to the folder given as the first argument
# (default: build/demo-logs). Installs what it needs. Building qovix_demo
# also builds the product library and the Java join program, which the
# demo runs with the JDK's java as the third engine of its facade join.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOVIX_DEMO_BUILD_DIR:-$root/build/release}
logs=${1:-$root/build/demo-logs}

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOVIX_BUILD_TESTS=OFF -DQOVIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target qovix_demo
"$build/examples/qovix_demo" "$logs"

# The streaming leg: nginx with its RTMP module on loopback, five seconds
# pushed from the streaming kit, the handler's callbacks, ffprobe's summary
# of the recording, and the recording decoded whole by ffmpeg (decode
# errors, pictures against those pushed, the tone); it fails when the
# recording is not what was pushed.
cmake --build "$build" -j "$(nproc)" --target qovix_streaming_demo
"$build/examples/qovix_streaming_demo" "$logs/streaming"

# The media leg: two connections join through the stand-ins and send each
# other a tone and a moving pattern; it prints what each hears and the video
# frames each decodes once a second, the PSNR of the received video at the
# end, leaves the received audio as WAV and the received video as Y4M files
# and fails when a tone or the video does not arrive.
cmake --build "$build" -j "$(nproc)" --target qovix_media_demo
"$build/examples/qovix_media_demo" "$logs/media"
