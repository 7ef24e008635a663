# Sourced by scripts/bench.sh and scripts/bench_quick.sh: the flags every
# benchmark program is started with (each program takes them, whether it
# runs on the benchmark library or on a main of its own), the form of a
# goal line: ratio <name> <value> goal <op> <goal>, and of an information
# line, a figure shown without a goal (one that compares two libraries, not
# our code): info <name> <value>.
# shellcheck disable=SC2034
bench_flags=(--benchmark_min_time=0.2)
bench_goal_line='^ratio [A-Za-z0-9_]+ -?[0-9]+(\.[0-9]+)? goal (>=|<=|>|<) -?[0-9]+(\.[0-9]+)?$'
bench_info_line='^info [A-Za-z0-9_]+ -?[0-9]+(\.[0-9]+)?$'
