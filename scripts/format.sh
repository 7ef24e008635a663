#!/usr/bin/env bash
# Formats every tracked C/C++ file with clang-format (.clang-format at the
# root), in place. With --check it changes nothing and fails, naming the
# files, when any file differs: that is the format check of scripts/test.sh.
#
#   bash scripts/format.sh           # fix the whole tree, then commit it
#   bash scripts/format.sh --check   # what CI runs
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
check=0
[ "${1:-}" = "--check" ] && check=1
command -v clang-format >/dev/null || { echo "clang-format is not installed"; exit 1; }

# The tracked C and C++ sources (every such file when this is no git checkout).
source_files() {
  if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$root" ls-files -z -- '*.h' '*.cc' '*.c' '*.cpp'
  else
    (cd "$root" && find . -path ./build -prune -o -type f \
      \( -name '*.h' -o -name '*.cc' -o -name '*.c' -o -name '*.cpp' \) -print0 |
      sed -z 's|^\./||')
  fi
}

cd "$root"
jobs=$(nproc)
if [ "$check" -eq 0 ]; then
  source_files | xargs -0 -r -P "$jobs" -n 40 clang-format -i
  exit 0
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
source_files | xargs -0 -r -P "$jobs" -n 40 clang-format --dry-run -Werror 2>"$log" || status=1
if [ "$status" -ne 0 ]; then
  echo "Not formatted (fix with: bash scripts/format.sh):"
  grep -oE '^[^: ]+:[0-9]+:[0-9]+: error' "$log" | cut -d: -f1 | sort -u | sed 's/^/  /'
fi
exit $status
