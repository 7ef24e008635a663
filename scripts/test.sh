#!/usr/bin/env bash
# Builds everything in a Debug build under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then builds the threaded
# tests alone under ThreadSanitizer and runs them. Installs what it needs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOVIX_BUILD_DIR:-$root/build/asan}
tsan_build=${QOVIX_TSAN_BUILD_DIR:-$root/build/tsan}
jobs=$(nproc)

bash "$root/scripts/install-deps.sh"

t0=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQOVIX_SANITIZE="address;undefined" >/dev/null
cmake --build "$build" -j "$jobs"
t1=$(date +%s)

status=0
passed=0
failed=0
# Runs ctest and adds its counts to the totals printed at the end.
run_ctest() {
  local log
  log=$(mktemp)
  ctest "$@" --output-on-failure --timeout 300 -j "$jobs" 2>&1 | tee "$log" || true
  local line
  line=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "ctest printed no summary"; status=1
  else
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$line")
    failed=$((failed + f)); passed=$((passed + t - f))
    [ "$f" -eq 0 ] || status=1
  fi
  rm -f "$log"
}

run_ctest --test-dir "$build"
t2=$(date +%s)

cmake -S "$root" -B "$tsan_build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DQOVIX_SANITIZE=thread -DQOVIX_TSAN_ONLY=ON \
  -DQOVIX_BUILD_BENCH=OFF -DQOVIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$tsan_build" -j "$jobs" --target qovix_tsan_tests
t3=$(date +%s)
if ls "$tsan_build"/*_tests >/dev/null 2>&1; then
  run_ctest --test-dir "$tsan_build"
fi
t4=$(date +%s)

echo "asan build: $((t1 - t0)) s, asan tests: $((t2 - t1)) s, tsan build: $((t3 - t2)) s, tsan tests: $((t4 - t3)) s"
echo "tests: $passed passed, $failed failed"
exit $status
