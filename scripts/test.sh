#!/usr/bin/env bash
# What CI runs, in order:
#   1. the format check of every tracked C/C++ file (clang-format), and the
#      check that no new bare `return -N` enters the SDK's layers
#      (scripts/check_codes.py);
#   2. one clang build under AddressSanitizer and UndefinedBehaviorSanitizer
#      of everything: the libraries (with libFuzzer's coverage marks), the
#      tests, the fuzz targets, the benchmarks and the demo (the last two
#      compiled to keep them building, not run); then every test of it, the
#      fuzz corpora replayed among them, each test binary in shards of about
#      QOVIX_TEST_SHARD_SIZE cases (20) per process;
#   2b. (full profile) the product's target: the same tree cross-built for
#      32-bit x86 (clang, Debug, -O0, no sanitizers) against the i386 sysroot
#      of scripts/install-deps.sh --i386, and every test of it run here;
#   2c. (full profile) the other compiler: the same tree built with gcc
#      (RelWithDebInfo's -O2 without debug information, no sanitizers: the
#      tests, benchmarks and demo, held to gcc's warnings at -O2), and every
#      test of it;
#   3. the threaded tests alone, under ThreadSanitizer (gcc, so that both
#      compilers see the code);
#   4. the fuzz targets of step 2 run together for a fixed time
#      (QOVIX_FUZZ_SECONDS; by default what gives every target 60 s over six
#      landings, about 4.5 minutes on 6 cores): a share of them, which
#      rotates with each landing, for up to 60 s each, the others briefly;
#   5. clang-tidy on the C/C++ lines changed since the previous commit on main,
#      with step 2's compile commands.
# A machine with fewer cores than QOVIX_CI_SANITIZER_CORES (6) cannot compile
# the tree twice under sanitizers in the hour (a cold two-core run took 146
# minutes), so there CI builds it once, plain (clang, Debug, -O0), runs every
# test and replays every fuzz corpus, and leaves out steps 2b, 2c, 3 and 4;
# the log says so. QOVIX_CI_PROFILE=full or =small overrides the choice.
# One compile of the libraries serves steps 2 and 4 (it used to be three:
# the tests, the fuzz targets and a release build of the benchmarks). Test and
# benchmark sources carry the sanitizers but not the fuzzer's coverage marks,
# which no fuzzer reads there and which lengthen their compile by about a
# third. The compiles dominate a cold run on two cores; see
# docs/architecture.md ("Build time") for where the time goes.
# Installs what it needs. Prints the time of each step and ends with the
# number of tests passed and failed; a failed check counts as a failed test.
# A failed test runs once more, only as a report: one that passes then is
# named ("passed on its rerun") with its first failure's output and still
# fails the run, since a flake is a fault to find; QOVIX_CI_ALLOW_RERUN=1 (a
# machine known to be overloaded) counts it as passed.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOVIX_BUILD_DIR:-$root/build/ci}
tsan_build=${QOVIX_TSAN_BUILD_DIR:-$root/build/tsan}
i386_build=${QOVIX_I386_BUILD_DIR:-$root/build/i386}
gcc_build=${QOVIX_GCC_BUILD_DIR:-$root/build/gcc}
# The fuzz step's wall time: QOVIX_FUZZ_SECONDS when set, else what gives every
# target 60 s over QOVIX_FUZZ_LANDINGS (6) landings on this machine's cores,
# at least 20 s (about 270 s on 6 cores, 110 s on 15).
fuzz_seconds=${QOVIX_FUZZ_SECONDS:-}
fuzz_landings=${QOVIX_FUZZ_LANDINGS:-6}
# Each fuzz run takes a random seed, printed with its result (QOVIX_FUZZ_SEED
# fixes one for all); its finding lands in the corpus, so a later run replays
# it whatever the seed. The deep pass by hand: scripts/fuzz.sh.
jobs=$(nproc)
echo "nproc: $jobs"
profile=${QOVIX_CI_PROFILE:-auto}
if [ "$profile" = auto ]; then
  profile=full
  [ "$jobs" -ge "${QOVIX_CI_SANITIZER_CORES:-6}" ] || profile=small
fi
case "$profile" in
  full | small) echo "profile: $profile" ;;
  *) echo "QOVIX_CI_PROFILE must be full, small or auto, not $profile"; exit 2 ;;
esac
# GoogleTest cases per CTest process: each sanitized process start costs
# about half a CPU-second, so thousands of one-case processes would cost
# CI more than some of its stages. 0 registers one CTest test per case.
shard_size=${QOVIX_TEST_SHARD_SIZE:-20}
cases=()

bash "$root/scripts/install-deps.sh"

status=0
passed=0
failed=0
failures=()
reasons=()
rerun_passes=()
timings=()
# Adds one named check to the totals.
count_check() {
  local name=$1 ok=$2
  if [ "$ok" -eq 0 ]; then
    passed=$((passed + 1))
  else
    echo "FAILED: $name"
    failures+=("$name")
    failed=$((failed + 1)); status=1
  fi
}
# Runs ctest and adds its counts to the totals printed at the end.
run_ctest() {
  local log
  log=$(mktemp)
  # A test that fails is run once more, only to tell a flake from a steady
  # failure: one that passes then is reported with its first failure's
  # output and still fails the run, unless QOVIX_CI_ALLOW_RERUN=1 (a machine
  # known to be overloaded), where it counts as passed.
  ctest "$@" --output-on-failure --timeout 300 --repeat until-pass:2 -j "$jobs" 2>&1 |
    tee "$log" || true
  local line
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "ctest printed no summary"; status=1; failed=$((failed + 1))
  else
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    failed=$((failed + f)); passed=$((passed + t - f))
    [ "$f" -eq 0 ] || status=1
    # ctest lists the failed tests after this line ("  12 - name (Failed)");
    # keep them for the summary.
    local listed name
    listed=$(sed -n '/The following tests FAILED:/,$p' "$log" | grep -E '^[[:space:]]+[0-9]+ - ' |
      sed -E 's/^[[:space:]]+//' || true)
    while read -r name; do
      [ -n "$name" ] && failures+=("$name")
    done <<<"$listed"
    # Those that failed once but not in the end passed on their rerun.
    local reruns=()
    while read -r name; do
      [ -n "$name" ] && reruns+=("$name")
    done < <(comm -23 \
      <(grep -E 'Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception)' "$log" |
        sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' | sort -u) \
      <(sed -E 's/^[0-9]+ - ([^ ]+).*/\1/' <<<"$listed" | sort -u))
    for name in "${reruns[@]+"${reruns[@]}"}"; do
      rerun_passes+=("$name")
      echo "=== $name failed, then passed on its rerun; its first failure:"
      # The output ctest printed under the first failed attempt, up to its
      # next status line; a long one keeps its head and its tail.
      awk -v name="$name" '
        /^ *Start +[0-9]+: / || /Test +#[0-9]+: / || /^[0-9]+% tests passed/ { if (taking) exit }
        taking { print }
        !taking && /Test +#[0-9]+: .*[*][*][*](Failed|Timeout|Exception)/ &&
          index($0, ": " name " ") > 0 { print; taking = 1 }' "$log" |
        awk '{ kept[NR] = $0 } END {
          for (i = 1; i <= NR; i++) {
            if (NR > 400 && i == 151) {
              print "... (" NR - 300 " lines left out; the whole output stands where the test first failed)"
              i = NR - 150
            }
            print kept[i]
          }
        }'
      if [ "${QOVIX_CI_ALLOW_RERUN:-0}" != 1 ]; then
        failures+=("$name (passed only on its rerun)")
        failed=$((failed + 1)); passed=$((passed - 1)); status=1
      fi
    done
  fi
  rm -f "$log"
}
# Runs one stage's tests: CTest, then the cases' own count from the shards'
# results; the failed cases join the names printed at the end.
run_stage() {
  local dir=$1
  rm -rf "$dir/gtest_results"
  run_ctest --test-dir "$dir"
  local summary
  summary=$(python3 "$root/scripts/gtest_summary.py" "$dir/gtest_results")
  echo "$summary"
  cases+=("$(basename "$dir") $(head -n 1 <<<"$summary")")
  local name
  while read -r name; do
    [ -n "$name" ] && failures+=("$name")
  done < <(sed -n 's/^failed case: //p' <<<"$summary")
  reasons+=("$(sed -n '/^why /,$p' <<<"$summary")")
}

# 1. Format (the whole tree; bash scripts/format.sh fixes it).
t0=$(date +%s)
format_ok=0
bash "$root/scripts/format.sh" --check || format_ok=1
count_check "format (clang-format; fix with: bash scripts/format.sh)" "$format_ok"
codes_ok=0
python3 "$root/scripts/check_codes.py" || codes_ok=1
count_check "no new bare result codes (scripts/check_codes.py)" "$codes_ok"
timings+=("format: $(($(date +%s) - t0)) s")
t0=$(date +%s)
# scripts/bench.sh's folder (Release, tests off) is configured too: its link
# check names any fixture a benchmark links that such a build leaves out.
bench_only_ok=0
bench_only=$(mktemp -d)
cmake -S "$root" -B "$bench_only" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQOVIX_BUILD_TESTS=OFF \
  >"$bench_only/configure.log" 2>&1 || {
  bench_only_ok=1
  tail -n 20 "$bench_only/configure.log"
}
rm -rf "$bench_only"
count_check "configure (benchmarks, tests off, as scripts/bench.sh)" "$bench_only_ok"
timings+=("bench configure: $(($(date +%s) - t0)) s")

# 2. AddressSanitizer and UndefinedBehaviorSanitizer, clang: everything. On a
# small machine the same targets without sanitizers; the fuzz targets are then
# corpus replayers (fuzz/replay_main.cc) that run among the tests.
t0=$(date +%s)
if [ "$profile" = full ]; then
  stage=asan
  flags=(-DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1"
    -DQOVIX_SANITIZE="address;undefined" -DQOVIX_FUZZ=ON)
  what="clang, ASan + UBSan: tests, fuzz targets, benchmarks, demo"
else
  stage=plain
  flags=(-DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"
    -DQOVIX_SANITIZE="" -DQOVIX_FUZZ=OFF)
  what="clang, no sanitizers: tests, fuzz corpus replayers, benchmarks, demo"
fi
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug "${flags[@]}" -DQOVIX_TEST_SHARD_SIZE="$shard_size" \
  -DQOVIX_BUILD_BENCH=ON -DQOVIX_BUILD_EXAMPLES=ON >/dev/null
build_ok=0
cmake --build "$build" -j "$jobs" || build_ok=1
count_check "build ($what)" "$build_ok"
timings+=("$stage build: $(($(date +%s) - t0)) s")
t0=$(date +%s)
run_stage "$build"
timings+=("$stage tests: $(($(date +%s) - t0)) s")

# Configures, builds and tests one more whole tree of the full profile,
# plain: the stage's name, its folder, what the build holds, and the cmake
# options that make it.
plain_stage() {
  local name=$1 dir=$2 what=$3 ok=0 t0
  shift 3
  t0=$(date +%s)
  cmake -S "$root" -B "$dir" -G Ninja "$@" -DQOVIX_TEST_SHARD_SIZE="$shard_size" \
    -DQOVIX_BUILD_BENCH=ON -DQOVIX_BUILD_EXAMPLES=ON >/dev/null || ok=1
  [ "$ok" -ne 0 ] || cmake --build "$dir" -j "$jobs" || ok=1
  count_check "$name build ($what)" "$ok"
  timings+=("$name build: $(($(date +%s) - t0)) s")
  t0=$(date +%s)
  [ "$ok" -ne 0 ] || run_stage "$dir"
  timings+=("$name tests: $(($(date +%s) - t0)) s")
}

# 2b. 32-bit x86, the product's target: everything, plain, and its tests.
if [ "$profile" = full ]; then
  t0=$(date +%s)
  sysroot_ok=0
  bash "$root/scripts/install-deps.sh" --i386 || sysroot_ok=1
  count_check "i386 sysroot (scripts/install-deps.sh --i386)" "$sysroot_ok"
  timings+=("i386 sysroot: $(($(date +%s) - t0)) s")
  [ "$sysroot_ok" -ne 0 ] ||
    plain_stage i386 "$i386_build" "clang for i686-linux-gnu, no sanitizers: tests, benchmarks, demo" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/i386.cmake" -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_FLAGS_DEBUG="-O0 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O0 -g1"
else
  echo "i386: left out on $jobs cores (QOVIX_CI_PROFILE=full runs it)"
fi

# 2c. gcc, the other compiler: everything (tests, benchmarks, the demo) at
# RelWithDebInfo's -O2, where gcc's flow warnings fire, without its debug
# information (the folder takes 1.7 GB, against 25 GB with -g, and links are
# shorter; a failure is debugged in a build of one's own), and every test of
# it.
if [ "$profile" = full ]; then
  plain_stage gcc "$gcc_build" "-O2, no sanitizers: tests, benchmarks, demo" \
    -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g0 -DNDEBUG"
else
  echo "gcc: left out on $jobs cores (QOVIX_CI_PROFILE=full runs it)"
fi

# 3. ThreadSanitizer.
t0=$(date +%s)
if [ "$profile" = full ]; then
  cmake -S "$root" -B "$tsan_build" -G Ninja \
    -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DQOVIX_SANITIZE=thread -DQOVIX_TSAN_ONLY=ON -DQOVIX_TEST_SHARD_SIZE="$shard_size" \
    -DQOVIX_BUILD_BENCH=OFF -DQOVIX_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$tsan_build" -j "$jobs" --target qovix_tsan_tests
  timings+=("tsan build: $(($(date +%s) - t0)) s")
  t0=$(date +%s)
  if ls "$tsan_build"/*_tests >/dev/null 2>&1; then
    run_stage "$tsan_build"
  fi
  timings+=("tsan tests: $(($(date +%s) - t0)) s")
else
  echo "tsan: left out on $jobs cores (QOVIX_CI_PROFILE=full runs it)"
fi

# 4. Fuzzing, within QOVIX_FUZZ_SECONDS of wall time on every core: one run
# per target, each with a random seed. A share of the targets fuzzes for the
# whole time (60 s at most), the others briefly (1000 inputs or 1 s, about a
# core-second with the start); the share is the slice of the target list
# named by the landing's number (first-parent commits), so it rotates through
# all of them with the landings, and the log says how many landings give each
# target 60 s. A finding is added to the target's corpus, whose replay test
# then fails until the fault is mended. The fuzz build with the tests off
# (scripts/fuzz.sh's) is configured as well: its check names any fixture a
# target links that this build leaves out.
t0=$(date +%s)
if [ "$profile" = small ]; then
  echo "fuzz runs: left out on $jobs cores (the corpora were replayed among the tests)"
elif [ "$build_ok" -eq 0 ] && [ -e "$build/fuzz_targets.txt" ]; then
  fuzz_only_ok=0
  cmake -S "$root" -B "$build-fuzz-only" -G Ninja -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug "${flags[@]}" \
    -DQOVIX_BUILD_TESTS=OFF >"$build-fuzz-only.log" 2>&1 || {
    fuzz_only_ok=1
    tail -n 20 "$build-fuzz-only.log"
  }
  count_check "configure (fuzz targets, tests off)" "$fuzz_only_ok"
  # shellcheck source=scripts/fuzz_lib.sh
  source "$root/scripts/fuzz_lib.sh"
  fuzz_work=$(mktemp -d)
  targets=$(grep -c . "$build/fuzz_targets.txt" || true)
  landing=$(git -C "$root" rev-list --count --first-parent HEAD 2>/dev/null || echo 0)
  if [ -z "$fuzz_seconds" ]; then
    # A deep run costs its 60 s plus about a second to start; a brief one
    # about a second.
    fuzz_seconds=$(((targets * 61 / fuzz_landings + targets + jobs - 1) / jobs))
    [ "$fuzz_seconds" -ge 20 ] || fuzz_seconds=20
  fi
  deep=$((fuzz_seconds < 60 ? fuzz_seconds : 60))
  # The step's core-seconds: deep + 1 for each run of the share (a run ends
  # on the second after its time), about 1 for each of the others.
  share=$(((jobs * fuzz_seconds - targets) / deep))
  [ "$share" -ge 0 ] || share=0
  [ "$share" -le "$targets" ] || share=$targets
  slices=1
  slice=-1
  if [ "$share" -ge 1 ]; then
    slices=$(((targets + share - 1) / share))
    slice=$((landing % slices))
    echo "fuzz: $targets targets, $jobs at a time; landing $landing: slice $slice of $slices" \
      "for $deep s each, the others briefly; each target gets 60 s in" \
      "$((slices * ((60 + deep - 1) / deep))) landings"
  else
    echo "fuzz: $targets targets, briefly each, $jobs at a time (no time for a deeper share)"
  fi
  i=0
  while read -r name binary corpus; do
    if [ $((i % slices)) -eq "$slice" ]; then
      echo "$name $binary $corpus $deep" >>"$fuzz_work/deep"
    else
      echo "$name $binary $corpus 1 1000" >>"$fuzz_work/brief"
    fi
    i=$((i + 1))
  done <"$build/fuzz_targets.txt"
  cat "$fuzz_work/deep" "$fuzz_work/brief" 2>/dev/null >"$fuzz_work/plan" || true
  fuzz_run_plan "$fuzz_work/plan" "$jobs" "$fuzz_work/runs" 1
  while read -r name _; do
    fuzz_ok=0
    [ -e "$fuzz_work/runs/$name.ok" ] || fuzz_ok=1
    count_check "fuzz $name" "$fuzz_ok"
  done <"$fuzz_work/plan"
  rm -rf "$fuzz_work"
fi
timings+=("fuzz runs: $(($(date +%s) - t0)) s")

# 5. clang-tidy on the lines changed since the previous commit on main
# (committed or not; whitespace-only changes left out): code that is touched
# is held to .clang-tidy, code that is not stays as it is.
t0=$(date +%s)
tidy_ok=0
QOVIX_BUILD_DIR=$build QOVIX_BENCH_BUILD_DIR=$build bash "$root/scripts/tidy.sh" || tidy_ok=1
count_check "clang-tidy on the changed lines (bash scripts/tidy.sh)" "$tidy_ok"
timings+=("tidy: $(($(date +%s) - t0)) s")

echo "nproc: $jobs, profile: $profile"
(IFS=','; echo "${timings[*]}" | sed 's/,/, /g')
# The failures again, last, so that a log cut to its tail still names them
# and says why.
for text in "${reasons[@]}"; do [ -z "$text" ] || echo "$text"; done
for name in "${rerun_passes[@]+"${rerun_passes[@]}"}"; do echo "passed on its rerun: $name"; done
if [ "${#rerun_passes[@]}" -gt 0 ]; then
  if [ "${QOVIX_CI_ALLOW_RERUN:-0}" = 1 ]; then
    echo "reruns: allowed (QOVIX_CI_ALLOW_RERUN=1), counted as passed"
  else
    echo "reruns: each counted as failed; a flake is a fault to mend (QOVIX_CI_ALLOW_RERUN=1 allows them on an overloaded machine)"
  fi
fi
for name in "${failures[@]}"; do echo "failed: $name"; done
for line in "${cases[@]}"; do echo "$line"; done
echo "tests: $passed passed, $failed failed"
exit $status
