#!/usr/bin/env bash
# The deep fuzz pass: builds the fuzz targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, tests off), runs every target for SECONDS (60 by
# default) with a random seed, as many at once as there are cores, and lists
# what they found.
#
#   bash scripts/fuzz.sh [SECONDS]
#
# QOVIX_FUZZ_JOBS: targets at once (default: every core); QOVIX_FUZZ_SEED: one
# seed for every target instead of a random one each; QOVIX_FUZZ_FILTER: only
# the targets whose name matches this extended regular expression;
# QOVIX_FUZZ_BUILD_DIR: the build folder (build/fuzz).
# Each finding stays in <build>/fuzz-run/<target>/ beside the target's log;
# mend the fault and add the input to fuzz/corpus/<target>/, so that CI
# replays it. Exits 1 when anything was found.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
case "$seconds" in
  '' | *[!0-9]* | 0) echo "usage: scripts/fuzz.sh [SECONDS] (a whole number above 0)"; exit 2 ;;
esac
build=${QOVIX_FUZZ_BUILD_DIR:-$root/build/fuzz}
jobs=${QOVIX_FUZZ_JOBS:-$(nproc)}
# shellcheck source=scripts/fuzz_lib.sh
source "$root/scripts/fuzz_lib.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQOVIX_SANITIZE="address;undefined" -DQOVIX_FUZZ=ON -DQOVIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target qovix_fuzz_targets

work=$build/fuzz-run
rm -rf "$work"
mkdir -p "$work"
plan=$work/plan
while read -r name binary corpus; do
  [ -n "$name" ] || continue
  if [ -n "${QOVIX_FUZZ_FILTER:-}" ] && ! grep -qE "$QOVIX_FUZZ_FILTER" <<<"$name"; then continue; fi
  echo "$name $binary $corpus $seconds"
done <"$build/fuzz_targets.txt" >"$plan"
targets=$(grep -c . "$plan" || true)
echo "fuzz: $targets targets, $seconds s each, $jobs at a time"
t0=$(date +%s)
fuzz_run_plan "$plan" "$jobs" "$work" 0

findings=()
while read -r name _; do
  [ -e "$work/$name.ok" ] && continue
  found=0
  for artifact in "$work/$name"/crash-* "$work/$name"/leak-* "$work/$name"/timeout-* \
    "$work/$name"/oom-*; do
    [ -e "$artifact" ] || continue
    findings+=("$name: $artifact")
    found=1
  done
  [ "$found" -eq 1 ] || findings+=("$name: failed without an input, see $work/$name/log")
done <"$plan"
echo "fuzz: $targets targets in $(($(date +%s) - t0)) s"
if [ "${#findings[@]}" -eq 0 ]; then
  echo "fuzz: nothing found"
  exit 0
fi
echo "fuzz: ${#findings[@]} findings (replay one with: <binary> <input>):"
printf '  %s\n' "${findings[@]}"
exit 1
