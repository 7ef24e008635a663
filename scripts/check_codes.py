#!/usr/bin/env python3
"""Refuses new bare negative result codes in the SDK's own layers.

Inside sek_sdk, sek_sdk_private, qovix_universal_transport and
rtmp_streaming_kit a result is one of the layer's named codes (or its status
type); `return -3;` says nothing to a reader and collides with the codes of
the layer beside it. The code written before that rule is listed, per file,
in scripts/bare_codes.txt: a file may only go down from its count, a file not
listed may have none. `--update` writes the current counts, which is how a
file's entry goes down after its codes are named (it refuses to raise one).
A .cc file may also not keep a copy of its own (`constexpr int kFailed = -1;`,
found by its name): the codes are named once, in the layer's set.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREES = ("sek_sdk", "sek_sdk_private", "qovix_universal_transport", "rtmp_streaming_kit")
BASELINE = os.path.join(ROOT, "scripts", "bare_codes.txt")
BARE = re.compile(r"\breturn\s+-\s*[0-9]")
# A negative constant named as a result: a copy of a code. Other negative
# constants (levels in dB, offsets) have other names and are left alone.
LOCAL_COPY = re.compile(
    r"\bconstexpr\s+(?:int|jint|int32_t)\s+k\w*(?:Fail|Invalid|Refus|Reject|NotReady|"
    r"NotSupported|NotInitiali|WrongState|NoService|NotConnected|NotRunning|NotStarted|"
    r"Missing|Error|TimedOut)\w*\s*=\s*-\s*[0-9]")


def product_files():
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "--", *TREES],
                            check=True, capture_output=True, text=True).stdout.split()
    return [f for f in listed if f.endswith(".cc") and not f.endswith("_test.cc")]


def counts():
    found = {}
    for name in product_files():
        try:
            with open(os.path.join(ROOT, name), encoding="utf-8", errors="replace") as f:
                n = sum(1 for line in f if BARE.search(line.split("//", 1)[0]))
        except FileNotFoundError:
            continue
        if n:
            found[name] = n
    return found


def local_copies():
    found = []
    for name in product_files():
        try:
            with open(os.path.join(ROOT, name), encoding="utf-8", errors="replace") as f:
                found += [(name, i + 1) for i, line in enumerate(f)
                          if LOCAL_COPY.search(line.split("//", 1)[0])]
        except FileNotFoundError:
            continue
    return found


def read_baseline():
    allowed = {}
    if not os.path.exists(BASELINE):
        return allowed
    with open(BASELINE, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, _, n = line.rpartition(" ")
            allowed[name] = int(n)
    return allowed


def main():
    found = counts()
    allowed = read_baseline()
    over = [(name, n, allowed.get(name, 0)) for name, n in sorted(found.items())
            if n > allowed.get(name, 0)]
    if "--update" in sys.argv[1:]:
        if over:
            for name, n, limit in over:
                print(f"check_codes: {name} has {n} bare codes, more than its {limit}")
            return 1
        with open(BASELINE, "w", encoding="utf-8") as f:
            f.write("# Bare negative result codes written before they had to be named;\n"
                    "# counts may only go down (scripts/check_codes.py).\n")
            for name, n in sorted(found.items()):
                f.write(f"{name} {n}\n")
        print(f"check_codes: {sum(found.values())} bare codes in {len(found)} files recorded")
        return 0
    for name, n, limit in over:
        print(f"check_codes: {name}: {n} bare `return -N` where at most {limit} may stand; "
              "return the layer's named code instead")
    copies = local_copies()
    for name, line in copies:
        print(f"check_codes: {name}:{line}: a file-local copy of a result code; "
              "use the layer's named code instead")
    if over or copies:
        return 1
    print(f"check_codes: {sum(found.values())} bare codes in {len(found)} files, none new")
    return 0


if __name__ == "__main__":
    sys.exit(main())
