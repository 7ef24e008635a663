#!/usr/bin/env python3
"""Refuses new bare negative result codes in the SDK's own layers.

Inside sek_sdk, sek_sdk_private, qovix_universal_transport and
rtmp_streaming_kit a result is one of the layer's named codes (or its status
type); `return -3;` says nothing to a reader and collides with the codes of
the layer beside it. The code written before that rule is listed, per file,
in scripts/bare_codes.txt: a file may only go down from its count, a file not
listed may have none. `--update` writes the current counts, which is how a
file's entry goes down after its codes are named (it refuses to raise one).
A .cc file may also not keep a copy of its own: a constant set to a negative
number or to errorResult(...) that the file then returns is a code named a
second time, where the layer's set already names it once.

The files in STATUS_FILES answer a Status inside the SDK and make the public
int only at the edge: in them errorResult(...) (the public form) may appear
only where an int carries a value as well as a code, and those places are
counted here; any other use means a new internal function answering the
negated int instead of a Status.
"""
import os
import re
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TREES = ("sek_sdk", "sek_sdk_private", "qovix_universal_transport", "rtmp_streaming_kit")
BASELINE = os.path.join(ROOT, "scripts", "bare_codes.txt")
BARE = re.compile(r"\breturn\s+-\s*[0-9]")
# Files whose internal functions answer a Status, with the number of
# errorResult() uses that stay because the int there also carries a value.
STATUS_FILES = {
    "sek_sdk/src/engine_adapter/audio_engine/audio_dump.cc": 0,
    "sek_sdk/src/main/core/audio/audio_stream_manager.cc": 0,
    "sek_sdk/src/main/core/diagnostic_service.cc": 0,
    "sek_sdk/src/main/engine/channel_manager.cc": 0,
    "sek_sdk/src/main/engine/channel_proxy.cc": 0,
    "sek_sdk/src/main/engine/channel_proxy_safe.cc": 0,
    # getVolumeOfEffect answers a volume, or -1 for an unknown sound.
    "sek_sdk/src/main/engine/media_player_effects.cc": 1,
}
PUBLIC_FORM = re.compile(r"\berrorResult\s*\(")
# A result-like constant: a negative number or a wrapped error code. It is a
# copy of a code only when the file returns it; other negative constants
# (levels in dB, offsets) are compared or computed with, not returned.
CONSTANT = re.compile(
    r"\bconstexpr\s+(?:int|jint|int32_t)\s+(k\w+)\s*=\s*(?:-\s*[0-9]|errorResult\s*\()")
# A lookahead, so that a return inside a lambda that another return passes
# is read on its own.
RETURN = re.compile(r"\breturn\b(?=([^;]*);)")


def product_files():
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "--", *TREES],
                            check=True, capture_output=True, text=True).stdout.split()
    return [f for f in listed if f.endswith(".cc") and not f.endswith("_test.cc")]


def returned_names(code):
    # Names a return statement answers with: the whole value or an arm of a
    # conditional, not a name the value is only computed from.
    names = set()
    for match in RETURN.finditer(code):
        for arm in re.split(r"[?:](?!:)", match.group(1)):
            arm = arm.strip()
            if re.fullmatch(r"k\w+", arm):
                names.add(arm)
    return names


def scan():
    """Per file, in one read: the count of bare codes and the local copies."""
    bare = {}
    copies = []
    public_forms = {}
    for name in product_files():
        try:
            with open(os.path.join(ROOT, name), encoding="utf-8", errors="replace") as f:
                lines = [line.split("//", 1)[0] for line in f]
        except FileNotFoundError:
            continue
        n = sum(1 for line in lines if BARE.search(line))
        if n:
            bare[name] = n
        if name in STATUS_FILES:
            public_forms[name] = sum(len(PUBLIC_FORM.findall(line)) for line in lines)
        constants = [(i + 1, m.group(1)) for i, line in enumerate(lines)
                     for m in CONSTANT.finditer(line)]
        if constants:
            returned = returned_names("\n".join(lines))
            copies += [(name, line, k) for line, k in constants if k in returned]
    return bare, copies, public_forms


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
    found, copies, public_forms = scan()
    over_status = [(name, n, STATUS_FILES[name]) for name, n in sorted(public_forms.items())
                   if n > STATUS_FILES[name]]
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
    for name, line, constant in copies:
        print(f"check_codes: {name}:{line}: {constant} is a file-local copy of a result "
              "code; return the layer's named code instead")
    for name, n, limit in over_status:
        print(f"check_codes: {name}: {n} errorResult() where {limit} may stand; an internal "
              "function here answers a Status (return the code itself), and only the public "
              "edge makes the int with result()")
    if over or copies or over_status:
        return 1
    print(f"check_codes: {sum(found.values())} bare codes in {len(found)} files, none new")
    return 0


if __name__ == "__main__":
    sys.exit(main())
