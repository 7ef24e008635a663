#!/usr/bin/env bash
# Builds the benchmarks in a release build and runs them all (or the ones
# named: bash scripts/bench.sh logger_bench worker_bench), then ends with one
# summary table: every goal line the programs printed,
#   ratio <name> <value> goal <op> <goal>
# each marked met or NOT met, and every information line (a figure without a
# goal), info <name> <value>, marked as information; headed by the load
# averages at the start and
# at the end of the runs and the number of processors (each program's
# heading shows the load it started in). Exits non-zero when a program
# fails; a missed goal shows in the table.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOVIX_BENCH_BUILD_DIR:-$root/build/bench}
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOVIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
# shellcheck source=scripts/bench_flags.sh
source "$root/scripts/bench_flags.sh"

# The 1, 5 and 15 minute load averages.
load() { cut -d' ' -f1-3 /proc/loadavg; }
load_start=$(load)
goals=$(mktemp)
output=$(mktemp)
trap 'rm -f "$goals" "$output"' EXIT
failures=()
for b in "$build"/bench/*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  if [ $# -gt 0 ] && ! printf '%s\n' "$@" | grep -qx "$name"; then continue; fi
  echo "== $name (load $(load | cut -d' ' -f1))"
  # The long call's soak runs for half an hour: memory must stay flat that long.
  extra=()
  [ "$name" = call_soak_bench ] && extra=(--minutes=30)
  status=0
  "$b" "${bench_flags[@]}" "${extra[@]+"${extra[@]}"}" 2>&1 | tee "$output" || status=$?
  [ "$status" -eq 0 ] || failures+=("$name (exit $status)")
  # The console reporter may leave a colour reset in front of the next line.
  sed -E 's/\x1b\[[0-9;]*m//g' "$output" | grep -E '^(ratio|info) ' >>"$goals" || true
done

echo
# The conditions the figures were taken in: side-by-side ratios are meant
# for a quiet machine, and a load near the processor count makes them swing.
echo "== summary"
echo "load average $load_start at the start, $(load) at the end; $(nproc) processors"
awk '
  function number(s) { return s ~ /^-?[0-9]+(\.[0-9]+)?$/ }
  $1 == "info" {
    printf "info  %-36s %6s %-14s  information\n", $2, $3, ""
    next
  }
  {
    value = $3; op = $5; goal = $6
    ok = NF == 6 && $4 == "goal" && number(value) && number(goal) &&
         ((op == ">=" && value + 0 >= goal + 0) || (op == "<=" && value + 0 <= goal + 0) ||
          (op == ">" && value + 0 > goal + 0) || (op == "<" && value + 0 < goal + 0))
    printf "ratio %-36s %6s goal %-2s %-5s  %s\n", $2, value, op, goal, ok ? "met" : "NOT met"
  }' "$goals"
[ -s "$goals" ] || echo "(no goal lines)"
for f in "${failures[@]+"${failures[@]}"}"; do echo "FAILED $f"; done
[ ${#failures[@]} -eq 0 ]
