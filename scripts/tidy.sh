#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) on the C/C++ lines changed since the previous
# commit on main, committed or not: code that is touched is held to the
# checks, code that is not stays as it is. Fails when a check finds anything.
# This is the tidy step of scripts/test.sh; run it before landing a branch.
#
#   bash scripts/tidy.sh          # report
#   bash scripts/tidy.sh --fix    # also apply the fixes the checks offer
#
# Reads the compile commands of QOVIX_BUILD_DIR (build/asan by default;
# configure it first) and, for benchmarks and examples, which that build
# leaves out, those of QOVIX_BENCH_BUILD_DIR (build/bench, as scripts/bench.sh
# configures it). QOVIX_TIDY_BASE names another commit to compare with.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOVIX_BUILD_DIR:-$root/build/asan}
bench_build=${QOVIX_BENCH_BUILD_DIR:-$root/build/bench}
fix=()
jobs=$(nproc)
# Fixes are applied one file at a time so that two runs never edit one header.
if [ "${1:-}" = "--fix" ]; then fix=(-fix); jobs=1; fi
for tool in clang-tidy clang-tidy-diff; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
[ -e "$build/compile_commands.json" ] ||
  { echo "no $build/compile_commands.json: configure the build first"; exit 1; }

# The commit to compare with: on a branch, where it left main; on main itself,
# the commit before the last (a merge brings the whole branch). Empty without
# git history (a shallow or exported tree): nothing is then checked.
change_base() {
  git -C "$root" rev-parse --git-dir >/dev/null 2>&1 || return 0
  local main="" base="" head
  head=$(git -C "$root" rev-parse HEAD)
  for ref in main origin/main; do
    if git -C "$root" rev-parse -q --verify "$ref^{commit}" >/dev/null; then main=$ref; break; fi
  done
  [ -z "$main" ] || base=$(git -C "$root" merge-base HEAD "$main" 2>/dev/null || true)
  if [ -z "$base" ] || [ "$base" = "$head" ]; then
    base=$(git -C "$root" rev-parse -q --verify 'HEAD^1' || true)
  fi
  echo "$base"
}

base=${QOVIX_TIDY_BASE:-$(change_base)}
if [ -z "$base" ]; then
  echo "tidy: no commit to compare with, nothing checked"
  exit 0
fi
echo "tidy: lines changed since $(git -C "$root" rev-parse --short "$base")"
log=$(mktemp)
diff=$(mktemp)
bench_diff=$(mktemp)
trap 'rm -f "$log" "$diff" "$bench_diff"' EXIT
# Whitespace-only changes (a clang-format run over old code) are left out:
# they cannot bring a finding, and the old lines they touch are not this
# change's to tidy.
changes() {
  git -C "$root" diff -U0 -w --ignore-blank-lines --diff-filter=d "$base" -- "$@"
}
changes '*.cc' '*.h' '*.c' '*.cpp' ':(exclude)bench/**' ':(exclude)examples/**' >"$diff"
changes 'bench/*.cc' 'bench/*.h' 'examples/*.cc' 'examples/*.h' >"$bench_diff"
(cd "$root" && clang-tidy-diff -p1 -path "$build" -quiet -j "$jobs" "${fix[@]}" <"$diff") \
  >"$log" 2>&1 || true
if [ -s "$bench_diff" ]; then
  if [ ! -e "$bench_build/compile_commands.json" ]; then
    echo "no $bench_build/compile_commands.json: configure the benchmark build first" >>"$log"
    echo "Error while processing the benchmark and example changes" >>"$log"
  else
    (cd "$root" && clang-tidy-diff -p1 -path "$bench_build" -quiet -j "$jobs" "${fix[@]}" \
      <"$bench_diff") >>"$log" 2>&1 || true
  fi
fi
if grep -qE ': (error|warning): |Error while processing' "$log"; then
  grep -E -A3 ': (error|warning): |Error while processing' "$log"
  echo "tidy: FAILED (fix the lines above, or run: bash scripts/tidy.sh --fix)"
  exit 1
fi
echo "tidy: clean"
