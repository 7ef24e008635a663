#!/usr/bin/env bash
# Builds everything in a Debug build under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test. Installs what it needs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QOVIX_BUILD_DIR:-$root/build/asan}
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
ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 300 || status=$?
t2=$(date +%s)

echo "build time: $((t1 - t0)) s, test time: $((t2 - t1)) s"
exit $status
