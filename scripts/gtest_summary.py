#!/usr/bin/env python3
"""Counts the GoogleTest cases of a sharded CTest run from the shards' XML
results (one file per shard) and names the failed ones.

  python3 scripts/gtest_summary.py build/ci/gtest_results

Prints "cases: P passed, F failed, S skipped", one "failed case: Suite.Name"
line per failure and, below them, the first lines of each failure's message,
so that a log cut to its tail still says why. A shard that crashed leaves no
file; CTest reports it.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

# Enough of a message to name the step that failed, without flooding the tail.
kMessageLines = 12


def main():
    if len(sys.argv) != 2:
        print("usage: gtest_summary.py <results folder>", file=sys.stderr)
        return 2
    folder = sys.argv[1]
    passed = failed = skipped = 0
    failures = []
    messages = []
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    for name in names:
        if not name.endswith(".xml"):
            continue
        try:
            root = ElementTree.parse(os.path.join(folder, name)).getroot()
        except ElementTree.ParseError as error:
            print("unreadable results %s: %s" % (name, error))
            failed += 1
            failures.append(name)
            continue
        for case in root.iter("testcase"):
            full = "%s.%s" % (case.get("classname", "?"), case.get("name", "?"))
            fault = case.find("failure")
            if fault is None:
                fault = case.find("error")
            if fault is not None:
                failed += 1
                failures.append(full)
                text = fault.text or fault.get("message", "")
                messages.append((full, text.splitlines()[:kMessageLines]))
            elif case.get("result") == "skipped" or case.find("skipped") is not None:
                skipped += 1
            elif case.get("status", "run") == "run":
                passed += 1
    print("cases: %d passed, %d failed, %d skipped" % (passed, failed, skipped))
    for full in failures:
        print("failed case: %s" % full)
    for full, lines in messages:
        print("why %s:" % full)
        for line in lines:
            print("  %s" % line[:400])
    return 0


if __name__ == "__main__":
    sys.exit(main())
