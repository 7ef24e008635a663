#!/usr/bin/env bash
# Starts one benchmark program in its quick mode with the flags
# scripts/bench.sh gives every program, at a minimal time per benchmark, and
# checks that it exits 0 and prints at least one well-formed goal line
#   ratio <name> <value> goal <op> <goal>
# and no malformed one (nor a malformed information line, info <name>
# <value>). Its figures mean nothing; CI runs it for every
# program so that a benchmark that cannot start (a refused flag, a missing
# peer, a crash) fails there rather than in the next measurement.
#   bash scripts/bench_quick.sh build/dev/bench/aec_bench
set -uo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <benchmark program>" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/bench_flags.sh
source "$root/scripts/bench_flags.sh"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
status=0
QOVIX_BENCH_QUICK=1 "$1" "${bench_flags[@]}" --benchmark_min_time=0.001 >"$output" 2>&1 || status=$?
# The console reporter may leave a colour reset in front of a line.
clean=$(sed -E 's/\x1b\[[0-9;]*m//g' "$output")
lines=$(printf '%s\n' "$clean" | grep -E '^ratio ' || true)
infos=$(printf '%s\n' "$clean" | grep -E '^info ' || true)
bad=$( (printf '%s\n' "$lines" | grep -vE "$bench_goal_line"
  printf '%s\n' "$infos" | grep -vE "$bench_info_line") | grep -v '^$' || true)
if [ "$status" -ne 0 ] || [ -z "$lines" ] || [ -n "$bad" ]; then
  tail -n 40 "$output"
  [ "$status" -eq 0 ] || echo "FAILED: $1 exited $status"
  [ -n "$lines" ] || echo "FAILED: $1 printed no goal line"
  [ -z "$bad" ] || printf 'FAILED: malformed goal line: %s\n' "$bad"
  exit 1
fi
printf '%s\n' "$lines"
[ -z "$infos" ] || printf '%s\n' "$infos"
