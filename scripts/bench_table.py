#!/usr/bin/env python3
"""Turns the output of scripts/bench.sh into the Markdown table of docs/benchmarks.md.

usage: scripts/bench_table.py <bench.sh log> [bench source folder]

One row per goal or information line, grouped by program: the program with
the load at its start, what it measures (the first sentences of the leading
comment of bench/<program>.cc), the line, its value, its goal and whether it
was met. The load at the start and end and the count come first, so a table
pasted into the docs always carries the load it was taken at.
"""
import os
import re
import sys

HEADER = re.compile(r"^== (\S+) \(load ([0-9.]+)\)")
RATIO = re.compile(r"^ratio (\S+) (\S+) goal (<=|>=|<|>|==) (\S+)\s*$")
INFO = re.compile(r"^info (\S+) (\S+)\s*$")
LOAD = re.compile(r"^load average .*$")
ESCAPES = re.compile(r"\x1b\[[0-9;]*m")
DESCRIPTION_LIMIT = 200


def met(value, op, goal):
    v, g = float(value), float(goal)
    return {"<=": v <= g, ">=": v >= g, "<": v < g, ">": v > g, "==": v == g}[op]


def description(source_dir, program):
    path = os.path.join(source_dir, program + ".cc")
    if not os.path.exists(path):
        return ""
    words = []
    with open(path, encoding="utf-8") as source:
        for line in source:
            if not line.startswith("//"):
                break
            text = line[2:].strip()
            # The goal lines that follow the prose are in the table already.
            if not text or text.startswith("goal") or text.startswith("ratio "):
                break
            words.append(text)
    prose = " ".join(words)
    if len(prose) > DESCRIPTION_LIMIT:
        prose = prose[:DESCRIPTION_LIMIT].rsplit(" ", 1)[0] + " ..."
    return prose.replace("|", "\\|")


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    source_dir = argv[2] if len(argv) > 2 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "bench")
    programs = []  # (name, load, [(line, value, op, goal)])
    load_line = ""
    in_summary = False
    with open(argv[1], encoding="utf-8", errors="replace") as log:
        for raw in log:
            line = ESCAPES.sub("", raw).rstrip("\n")
            if line == "== summary":
                in_summary = True
                continue
            if in_summary:
                if LOAD.match(line):
                    load_line = line
                continue
            header = HEADER.match(line)
            if header:
                programs.append((header.group(1), header.group(2), []))
                continue
            if not programs:
                continue
            ratio = RATIO.match(line)
            if ratio:
                programs[-1][2].append(ratio.groups())
                continue
            info = INFO.match(line)
            if info:
                programs[-1][2].append((info.group(1), info.group(2), None, None))

    goals = [r for _, _, rows in programs for r in rows if r[2] is not None]
    missed = [r for r in goals if not met(r[1], r[2], r[3])]
    infos = sum(1 for _, _, rows in programs for r in rows if r[2] is None)
    if load_line:
        print(load_line[0].upper() + load_line[1:] + ".")
    print(f"{len(goals) - len(missed)} of {len(goals)} goal lines met, {infos} information lines.")
    print()
    print("| program (load at its start) | what it measures, against which peer | line | value | goal | |")
    print("|---|---|---|---|---|---|")
    for name, load, rows in programs:
        first = True
        for line, value, op, goal in rows:
            left = f"| `{name}` ({load}) | {description(source_dir, name)} |" if first else "|  |  |"
            first = False
            if op is None:
                print(f"{left} `{line}` | {value} | | information |")
            else:
                state = "met" if met(value, op, goal) else "NOT met"
                print(f"{left} `{line}` | {value} | {op} {goal} | {state} |")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
