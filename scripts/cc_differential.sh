#!/usr/bin/env bash
# Compares the send algorithms of two revisions step by step: builds
# scripts/cc_state_trace.cc (a Release build, gcc) against each revision in a
# scratch checkout, replays the same scripts through both (the send_algorithms
# fuzz seeds, the files of any extra folders given, and generated scripts)
# and counts the scripts whose state after every step agrees.
#
#   scripts/cc_differential.sh [BASE [HEAD]] [-- EXTRA_DIR...]
#   CC_DIFF_RANDOM=3000 CC_DIFF_SEED=1 (defaults)
# Exit status 0 when every script agrees.
set -euo pipefail

root=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
base=$(git -C "$root" rev-parse --verify "${1:-main}^{commit}")
head=$(git -C "$root" rev-parse --verify "${2:-HEAD}^{commit}")
shift $(($# < 2 ? $# : 2)) || true
[[ ${1:-} == "--" ]] && shift
extra_dirs=("$@")
random=${CC_DIFF_RANDOM:-3000}
seed=${CC_DIFF_SEED:-1}
work=${CC_DIFF_WORK:-$root/build/cc_differential}
mkdir -p "$work"

build_trace() {  # revision name
  local rev=$1 name=$2 tree="$work/$2-src"
  if [[ ! -d $tree ]]; then
    git -C "$root" worktree add --detach "$tree" "$rev" >/dev/null
  else
    git -C "$tree" checkout --detach -q "$rev"
  fi
  local dir="$tree/qovix_universal_transport/zorvat/core/cc_algorithm"
  git -C "$tree" checkout -q -- "$dir/CMakeLists.txt"
  cp "$root/scripts/cc_state_trace.cc" "$dir/cc_state_trace.cc"
  cat >>"$dir/CMakeLists.txt" <<'EOF'
add_executable(cc_state_trace cc_state_trace.cc)
target_link_libraries(cc_state_trace PRIVATE qovix_zorvat_cc)
EOF
  cmake -S "$tree" -B "$work/$name-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQOVIX_BUILD_TESTS=OFF >/dev/null
  if ! nice -n 5 cmake --build "$work/$name-build" -j6 --target cc_state_trace >"$work/$name.log" 2>&1; then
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
  bin=$(find "$work/$1-build" -name cc_state_trace -type f | head -1)
  printf '%s\0' "${files[@]}" | xargs -0 -n 200 "$bin"
  "$bin" -r "$random" "$seed"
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
