#!/usr/bin/env bash
# Compares the send algorithms of two revisions step by step: builds the
# state trace (tools/cc_trace/cc_state_trace.cc and its script driver
# testing/transport/send_algorithm_script.h, as they stand in this
# checkout, into both) against each revision in a scratch checkout (a
# Release build, gcc), replays the same scripts through both (the
# send_algorithms fuzz seeds, the files of any extra folders given,
# generated scripts, steady flows through each sampler and loss statistic
# user: PCC, BBRv1, the system's own sender and BBR2, and long flows through
# the same four, all behind the pacing sender) and counts the scripts whose
# state after every step agrees.
#
#   scripts/cc_differential.sh [BASE [HEAD [EXTRA_DIR...]]]
#   CC_DIFF_RANDOM=3000 CC_DIFF_TYPED=400 CC_DIFF_FLOWS=12 CC_DIFF_SEED=1
#   CC_DIFF_WORK=/tmp/cc_differential_$UID (defaults)
# Exit status 0 when every script agrees.
set -euo pipefail

root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
base=$(git -C "$root" rev-parse --verify "${1:-main}^{commit}")
head=$(git -C "$root" rev-parse --verify "${2:-HEAD}^{commit}")
shift $(($# < 2 ? $# : 2)) || true
extra_dirs=("$@")
random=${CC_DIFF_RANDOM:-3000}
typed=${CC_DIFF_TYPED:-400}
flows=${CC_DIFF_FLOWS:-12}
seed=${CC_DIFF_SEED:-1}
# Outside the checkout: the scratch sources would otherwise count as its own.
work=${CC_DIFF_WORK:-${TMPDIR:-/tmp}/cc_differential_$(id -u)}
mkdir -p "$work"

build_trace() {  # revision name
  local rev=$1 name=$2 tree="$work/$2-src"
  if [[ ! -d $tree ]]; then
    git -C "$root" worktree add --detach "$tree" "$rev" >/dev/null
  else
    git -C "$tree" checkout -f --detach -q "$rev"
  fi
  local dir="$tree/qovix_universal_transport/zorvat/core/cc_algorithm"
  git -C "$tree" checkout -q -- "$dir/CMakeLists.txt"
  mkdir -p "$tree/tools/cc_trace" "$tree/testing/transport"
  cp "$root/tools/cc_trace/cc_state_trace.cc" "$tree/tools/cc_trace/cc_state_trace.cc"
  # The script driver it shares with the fuzz target.
  cp "$root/testing/transport/send_algorithm_script.h" "$tree/testing/transport/"
  # Revisions from before the trace get its target.
  if ! grep -q qovix_cc_state_trace "$dir/CMakeLists.txt"; then
    printf '%s\n' \
      'add_executable(qovix_cc_state_trace ${PROJECT_SOURCE_DIR}/tools/cc_trace/cc_state_trace.cc)' \
      'target_link_libraries(qovix_cc_state_trace PRIVATE qovix_zorvat_cc)' >>"$dir/CMakeLists.txt"
  fi
  cmake -S "$tree" -B "$work/$name-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQOVIX_BUILD_TESTS=OFF >/dev/null
  if ! nice -n 5 cmake --build "$work/$name-build" -j6 --target qovix_cc_state_trace >"$work/$name.log" 2>&1; then
    grep -E "error|FAILED" "$work/$name.log" | head -20
    exit 1
  fi
}

build_trace "$base" base
build_trace "$head" head

files=("$root"/fuzz/corpus/send_algorithms/*)
for dir in "${extra_dirs[@]}"; do
  files+=("$dir"/*)
done
run() {  # name
  local bin
  bin=$(find "$work/$1-build" -name qovix_cc_state_trace -type f | head -1)
  printf '%s\0' "${files[@]}" | xargs -0 -n 200 "$bin"
  "$bin" -r "$random" "$seed"
  # The script's type bytes of PCC, BBRv1, the system's sender and BBR2.
  local type
  for type in 2 3 4 5; do
    "$bin" -r "$typed" "$seed" "$type"
  done
  # Long flows with losses inside acknowledgement events (recovery, PROBE_RTT,
  # the loss statistic's periods), which the scripts cannot express:
  # congestion types BBRv1, BBR2, PCC and the system's sender.
  for type in 2 3 7 8; do
    "$bin" -f "$flows" "$seed" "$type"
  done
}
run base >"$work/base.txt"
run head >"$work/head.txt"

total=$(wc -l <"$work/base.txt")
agreed=$(paste -d'\t' "$work/base.txt" "$work/head.txt" | awk -F'\t' '$1 == $2' | wc -l)
echo "cc_differential: $agreed of $total scripts agree step by step (${base:0:8} against ${head:0:8})"
if [[ $agreed -ne $total ]]; then
  paste -d'\t' "$work/base.txt" "$work/head.txt" | awk -F'\t' '$1 != $2 {print $1}' | head -20
  exit 1
fi
