#!/usr/bin/env bash
# The repeat run: the threaded and whole-road tests, each run until it fails
# or five times, to find the tests that pass only now and then. Not part of
# CI's run (about 40 minutes on 6 cores); run it by hand on a built tree,
# best at about twice the cores' load, since that is where a race shows:
#   taskset -c 9-14 bash scripts/repeat.sh build/dbg 6
#   QOVIX_REPEAT_BURNERS=3 taskset -c 9-14 bash scripts/repeat.sh build/dbg 6
# Arguments: the build folder (every selected test binary built) and CTest's
# job count. QOVIX_REPEAT_COUNT (5) sets the runs per entry,
# QOVIX_REPEAT_BURNERS (0) starts that many busy loops on this process's
# cores for the run's length (they end with it), QOVIX_REPEAT_ONLY (a regular
# expression on the names) narrows it, e.g. to run one flaky entry 30 times.
# Everything lands in <build>/repeat/: the selection (selected.txt), CTest's
# output (ctest.log) and the load, sampled every 30 s (load.log: the time,
# /proc/loadavg, and the threads ready to run on this process's cores). It
# ends with the entries that failed, the tail of each one's output, and the
# figures: entries, runs, failures, duration, ready threads and load.
set -uo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <build folder> <jobs>" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
jobs=$2
count=${QOVIX_REPEAT_COUNT:-5}
burners=${QOVIX_REPEAT_BURNERS:-0}
out=$build/repeat
mkdir -p "$out"

# The selection, by test binary (the binary is named after its folder):
#   testing_* (not layers_)        every stand-in's own tests and every whole-road
#                                  test of testing/ (the engine facade with the
#                                  stand-ins: channel, failover, connection join,
#                                  live stream, proxy join, ...)
#   *_jni_tests                    every Java test (the natives over the library)
#   rtmp_streaming_kit_src_(main|rtmp_sender)_tests
#                                  the RTMP kit through its entry points against
#                                  the RTMP stand-in, and its sender
#   sek_sdk_src_utils_(thread|observer|sync), *_worker_manager, *_zorvat_worker,
#   *_event_bus                    the workers, queues and observers
#   *_lastmile_rig                 the last-mile rig
#   *_connection_*, *live_stream*, *_kem_(link_manager|transport_client),
#   *video_call*                   the connection, live-stream, channel link and
#                                  video-call entries
selection='^(testing_(?!layers_).*'
selection+='|.*_jni_tests'
selection+='|rtmp_streaming_kit_src_(main|rtmp_sender)_tests'
selection+='|sek_sdk_src_utils_(thread|observer|sync)_tests'
selection+='|sek_sdk_src_main_worker_manager_tests|qovix_universal_transport_zorvat_worker_tests'
selection+='|sek_sdk_src_facilities_event_bus_tests'
selection+='|sek_sdk_private_src_call_engine_lastmile_lastmile_rig_tests'
selection+='|sek_sdk_src_main_core_connection_.*_tests'
selection+='|sek_sdk_src_main_(core|engine)_live_stream_tests|sek_sdk_private_src_live_stream_tests'
selection+='|sek_sdk_private_src_server_channel_kem_(link_manager|transport_client)_tests'
selection+='|sek_sdk_src_engine_adapter_.*video_call_tests)$'

# CTest numbers its tests in the order it lists them, the same for one build,
# so the selection is passed by number ("-I 0,0,0,n,n,..." runs just those).
ctest --test-dir "$build" --show-only=json-v1 >"$out/tests.json" || exit 1
python3 - "$selection" "${QOVIX_REPEAT_ONLY:-}" "$out/tests.json" "$out/selected.txt" \
  "$out/numbers.txt" <<'EOF' || exit 1
import json, os, re, sys
pattern, only, tests, names, numbers = sys.argv[1:]
picked = []
for number, test in enumerate(json.load(open(tests))["tests"], 1):
    command = test.get("command") or []
    if not command:
        continue  # a binary that is not built (CTest would say NOT_BUILT)
    if re.match(pattern, os.path.basename(command[0])) and re.search(only, test["name"]):
        picked.append((number, test["name"]))
if not picked:
    sys.exit("nothing selected: are the test binaries built?")
with open(names, "w") as f:
    f.write("".join(name + "\n" for _, name in picked))
with open(numbers, "w") as f:
    f.write("0,0,0," + ",".join(str(number) for number, _ in picked) + "\n")
EOF
entries=$(wc -l <"$out/selected.txt")
echo "selected $entries entries (list: $out/selected.txt), $count runs each, -j$jobs"

# This process's cores: the load sampler counts the threads ready on them.
cores=$(python3 -c 'import os; print(",".join(map(str, sorted(os.sched_getaffinity(0)))))')
echo "cores: $cores"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]+"${pids[@]}"}"; do kill "$pid" 2>/dev/null; done
}
trap cleanup EXIT
for _ in $(seq 1 "$burners"); do
  yes >/dev/null &
  pids+=($!)
done
[ "$burners" -eq 0 ] || echo "burners: $burners busy loops on $cores"
: >"$out/load.log"
(
  while :; do
    ready=$(ps -eLo stat=,psr= | awk -v cores="$cores" '
      BEGIN { n = split(cores, c, ","); for (i = 1; i <= n; i++) on[c[i]] = 1 }
      $1 ~ /^R/ && ($2 in on) { r++ } END { print r + 0 }')
    echo "$(date +%T) $(cat /proc/loadavg) ready $ready" >>"$out/load.log"
    sleep 30
  done
) &
pids+=($!)

start=$(date +%s)
ctest --test-dir "$build" -I "$(cat "$out/numbers.txt")" --repeat "until-fail:$count" -j "$jobs" \
  --timeout 300 --output-on-failure >"$out/ctest.log" 2>&1
rc=$?
duration=$(($(date +%s) - start))
cleanup
pids=()

# A failed attempt's line, then its output up to the next status line.
failed=$(grep -E 'Test +#[0-9]+: .*\*\*\*(Failed|Timeout|Exception|Not Run)' "$out/ctest.log" |
  sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' | sort -u)
nfailed=$(grep -c . <<<"$failed")
for name in $failed; do
  echo "=== FAILED: $name (its output's tail)"
  awk -v name="$name" '
    /^ *Start +[0-9]+: / || /Test +#[0-9]+: / || /^[0-9]+% tests passed/ { if (taking) exit }
    taking { print }
    !taking && /Test +#[0-9]+: .*[*][*][*]/ && index($0, ": " name " ") > 0 { print; taking = 1 }' \
    "$out/ctest.log" | tail -n 60
done
# Each attempt starts with a "Start" line; a failed entry stops repeating.
runs=$(grep -cE '^ *Start +[0-9]+: ' "$out/ctest.log")
python3 - "$out/load.log" <<EOF
import statistics, sys
ready, load = [], []
for line in open(sys.argv[1]):
    f = line.split()
    if len(f) >= 8:
        load.append(float(f[1]))
        ready.append(int(f[7]))
def show(name, v):
    if v:
        print(f"{name}: median {statistics.median(v):g} mean {statistics.mean(v):.1f} "
              f"min {min(v):g} max {max(v):g} ({len(v)} samples)")
print("entries: $entries  runs: $runs  failed entries: $nfailed  duration: $duration s  ctest rc: $rc")
show("ready threads on $cores", ready)
show("load (1 min)", load)
EOF
tail -n 3 "$out/ctest.log"
[ "$nfailed" -eq 0 ] && [ "$rc" -eq 0 ]
