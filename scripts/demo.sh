#!/usr/bin/env bash
# The main job: builds the demo's programs in a release build and runs them
# on embedded defaults against loopback stand-ins of the operator's servers,
# one leg after another:
#   qovix_demo            the joins: two users over UDP and over the universal
#                         transport, three engines through the engine facade
#                         (C++, a child process, a Java program on the library);
#   qovix_media_demo      what each user hears and sees: tones and patterns
#                         between two connections, the same over the universal
#                         transport, then two engines (one in a child process
#                         with a sound card of its own): speech through the
#                         default audio processing one way, a tone the other,
#                         video both ways;
#   qovix_streaming_demo  the RTMP streaming kit pushing to nginx, the
#                         recording decoded whole;
#   qovix_player_demo     the media player kit playing a file ffmpeg makes.
# Ends with one table of the legs (pass or fail and the key figure of each)
# and exits 1 when any leg failed. Usage:
#   bash scripts/demo.sh [--verbose] [log-folder]
# --verbose adds the low-level lines (workers, tasks, packer bytes, error
# texts, events, each second's figures, the files left). The log folder
# (build/demo-logs by default) gets the SDK's logs, the received media, the
# build's output and the summary. Installs what it needs. The same programs
# run in CI as the CTest tests labelled "demo" (scripts/demo_leg.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOVIX_DEMO_BUILD_DIR:-$root/build/release}
verbose=()
logs=""
for arg in "$@"; do
  case "$arg" in
    --verbose) verbose=(--verbose) ;;
    *) logs=$arg ;;
  esac
done
logs=${logs:-$root/build/demo-logs}
mkdir -p "$logs"
logs=$(cd "$logs" && pwd)

bash "$root/scripts/install-deps.sh"
programs=(qovix_demo qovix_media_demo qovix_streaming_demo qovix_player_demo)
echo "Building the demo in $build (minutes on a fresh machine; its output: $logs/build.log)"
if ! {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQOVIX_BUILD_TESTS=OFF -DQOVIX_BUILD_BENCH=OFF &&
    cmake --build "$build" -j "$(nproc)" --target "${programs[@]}"
} >"$logs/build.log" 2>&1; then
  tail -n 40 "$logs/build.log"
  echo "The build failed; see $logs/build.log"
  exit 1
fi

summary="$logs/summary.tsv"
rm -f "$summary"
status=0
# Runs one program; a program that ends without a failed row of its own
# (a crash) gets one.
run() {
  local program=$1 folder=$2 before after code=0
  before=$(grep -c $'\tFAIL\t' "$summary" 2>/dev/null || true)
  echo
  "$build/examples/$program" "${verbose[@]}" --summary "$summary" "$folder" || code=$?
  if [ "$code" -ne 0 ]; then
    status=1
    after=$(grep -c $'\tFAIL\t' "$summary" 2>/dev/null || true)
    if [ "${after:-0}" -eq "${before:-0}" ]; then
      printf '%s\tFAIL\texited %s\n' "$program" "$code" >>"$summary"
    fi
  fi
}
run qovix_demo "$logs"
run qovix_media_demo "$logs/media"
run qovix_streaming_demo "$logs/streaming"
run qovix_player_demo "$logs/player"

echo
echo "== Summary (logs and received media in $logs)"
awk -F'\t' '{ printf "%-38s %-5s %s\n", $1, $2, $3 }' "$summary"
if [ "$status" -ne 0 ]; then
  echo "The demo FAILED: see the legs marked FAIL above."
fi
exit "$status"
