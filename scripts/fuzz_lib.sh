# shellcheck shell=bash
# shellcheck disable=SC2154 # root: set by the script that sources this
# Runs fuzz targets, as many at once as asked, each for its own time with a
# seed of its own, and keeps what they find. Sourced by scripts/fuzz.sh (the
# deep pass) and scripts/test.sh (CI's fuzz step); needs $root, the tree.
#
#   fuzz_run_plan PLAN JOBS WORK [CORPUS_TOO]
#
# PLAN holds one line per run, "name binary corpus seconds [runs]", longest
# first (they then pack best); runs, when given, ends the run sooner after
# that many inputs. Each target's log and findings go to WORK/<name>/;
# WORK/<name>.ok marks a clean run. With CORPUS_TOO=1 a finding is also
# copied into the target's corpus, so that its replay test fails until the
# fault is mended. The seed is QOVIX_FUZZ_SEED when set, else random, and is
# printed with the result, so a run can be repeated.

# A random seed libFuzzer takes as given (it reads 0 as "pick one").
fuzz_random_seed() {
  local seed
  seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
  [ "$seed" != 0 ] || seed=1
  echo "$seed"
}

# One run: fuzz, keep the log, report and keep any finding.
fuzz_run_one() {
  local name=$1 binary=$2 corpus=$3 seconds=$4 work=$5/$1 corpus_too=$6 runs=$7
  local seed=${QOVIX_FUZZ_SEED:-$(fuzz_random_seed)}
  local limit=()
  [ -z "$runs" ] || limit=(-runs="$runs")
  mkdir -p "$work/new"
  local rc=0
  # New inputs go to a scratch folder first: the corpora stay as committed.
  LSAN_OPTIONS="suppressions=$root/testing/lsan.supp:print_suppressions=0" \
    "$binary" -seed="$seed" -max_total_time="$seconds" "${limit[@]}" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/new" "$corpus" >"$work/log" 2>&1 || rc=$?
  rm -rf "$work/new"
  local found=0 artifact
  for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [ -e "$artifact" ] || continue
    found=1
    echo "fuzz $name: found $artifact (seed $seed)"
    if [ "$corpus_too" = 1 ]; then
      cp "$artifact" "$corpus/"
      echo "fuzz $name: $(basename "$artifact") added to fuzz/corpus/$name/"
    fi
  done
  if [ "$rc" -ne 0 ] || [ "$found" -ne 0 ]; then
    tail -n 40 "$work/log"
    echo "fuzz $name: FAILED (seed $seed, ${seconds} s)"
    return 1
  fi
  local done_runs
  done_runs=$(grep -m1 -oE 'stat::number_of_executed_units: [0-9]+' "$work/log" | grep -oE '[0-9]+$')
  echo "fuzz $name: ${done_runs:-0} runs in at most $seconds s (seed $seed)"
  touch "$5/$name.ok"
}

fuzz_run_plan() {
  local plan=$1 jobs=$2 work=$3 corpus_too=${4:-0}
  local name binary corpus seconds runs
  mkdir -p "$work"
  while read -r name binary corpus seconds runs; do
    [ -n "$name" ] || continue
    # At most `jobs` targets at a time.
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    fuzz_run_one "$name" "$binary" "$corpus" "$seconds" "$work" "$corpus_too" "$runs" &
  done <"$plan"
  wait || true
}
