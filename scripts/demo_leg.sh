#!/usr/bin/env bash
# One demo program as a CTest test (label "demo"), run as scripts/demo.sh
# runs it, with --verbose, in a fresh temporary folder that is also its HOME
# and XDG_DATA_HOME: it reads only the build folder and that folder, nothing
# an earlier run or the machine's user left. The folder goes when the
# program passes and is named when it fails.
#   bash scripts/demo_leg.sh <program> [arguments before the folder]
set -u
program=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/qovix-demo-leg.XXXXXX") || exit 1
mkdir -p "$work/home" "$work/data"
code=0
HOME="$work/home" XDG_DATA_HOME="$work/data" "$program" --verbose "$@" "$work/logs" || code=$?
if [ "$code" -eq 0 ]; then
  rm -rf "$work"
else
  echo "$(basename "$program") exited $code; its files: $work"
fi
exit "$code"
