#!/usr/bin/env python3
"""Live heap bytes per allocation stack at chosen moments of one heaptrack run.

heaptrack_print reports what was still allocated at the end of a run; a long
call's question is what grows between two moments of the same run, which
two runs of different lengths answer only up to the noise between runs.
This replays a heaptrack data file (heaptrack -o FILE ...; FILE.zst) up to
each moment given and prints the stacks whose live bytes grew most between
the first moment and the last, each with its bytes at every moment:

  scripts/heaptrack_live.py FILE.zst 60,300,600,900 [--top N] [--match TEXT]

Moments are seconds from the start of the profiled process. --match prints,
instead, every stack with a frame containing TEXT (several texts apart with
'|'), and the sum of their bytes at each moment. Needs zstdcat.
"""

import argparse
import collections
import subprocess
import sys


class Replay:
    """The data file's records, replayed in order."""

    def __init__(self):
        self.strings = [""]
        # Index 0 is the root in both lists: an ip or trace index counts from 1.
        self.ips = [None]
        self.traces = [None]
        self.allocations = []  # (size, trace index); counted from 0
        self.live = collections.Counter()  # allocation index -> blocks alive

    def feed(self, line):
        """Takes one record; answers the time in ms of a time record, else None."""
        op = line[0]
        if op == "+":
            self.live[int(line[2:], 16)] += 1
        elif op == "-":
            self.live[int(line[2:], 16)] -= 1
        elif op == "a":
            parts = line.split()
            self.allocations.append((int(parts[1], 16), int(parts[2], 16)))
        elif op == "t":
            parts = line.split()
            self.traces.append((int(parts[1], 16), int(parts[2], 16)))
        elif op == "i":
            # ip, module, then (function, file, line) of the frame and of each
            # frame inlined into it.
            parts = line.split()
            frames = []
            for at in range(3, len(parts) - 2, 3):
                frames.append((int(parts[at], 16), int(parts[at + 1], 16), int(parts[at + 2], 16)))
            self.ips.append(frames)
        elif op == "s":
            parts = line.split(" ", 2)
            self.strings.append(parts[2] if len(parts) > 2 else "")
        elif op == "c":
            return int(line[2:], 16)
        return None

    def bytes_by_trace(self):
        out = collections.Counter()
        for index, count in self.live.items():
            if count > 0 and index < len(self.allocations):
                size, trace = self.allocations[index]
                out[trace] += size * count
        return out

    def string(self, index):
        return self.strings[index] if 0 <= index < len(self.strings) else "?"

    def frames(self, trace, depth=24):
        out = []
        while trace and len(out) < depth and trace < len(self.traces):
            ip, parent = self.traces[trace]
            for k, (function, path, line) in enumerate(self.ips[ip] or []):
                name = self.string(function) or "??"
                where = self.string(path).split("/")[-1]
                prefix = "  inlined into " if k else ""
                out.append("%s%s (%s:%d)" % (prefix, name[:150], where, line))
            trace = parent
        return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("moments", help="seconds, comma-separated, ascending")
    parser.add_argument("--top", type=int, default=20)
    parser.add_argument("--match", default="")
    args = parser.parse_args()
    moments = [float(m) * 1000 for m in args.moments.split(",")]
    if not moments or moments != sorted(moments):
        sys.exit("moments must be ascending seconds")

    replay = Replay()
    snapshots = []
    stream = subprocess.Popen(["zstdcat", args.file], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    for raw in stream.stdout:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        if not line:
            continue
        now = replay.feed(line)
        while now is not None and len(snapshots) < len(moments) and now >= moments[len(snapshots)]:
            snapshots.append((now, replay.bytes_by_trace()))
    stream.wait()
    if len(snapshots) < 2:
        sys.exit("the run ended before the second moment")

    for now, snapshot in snapshots:
        print("at %.1f s: %d kB live in %d stacks" % (now / 1000, sum(snapshot.values()) // 1024,
                                                    len(snapshot)))
    first, last = snapshots[0][1], snapshots[-1][1]
    traces = set(first) | set(last)

    def series(trace):
        return " ".join(str(snapshot.get(trace, 0)) for _, snapshot in snapshots)

    if args.match:
        texts = args.match.split("|")
        total = [0] * len(snapshots)
        for trace in sorted(traces):
            frames = replay.frames(trace)
            if not any(text in frame for frame in frames for text in texts):
                continue
            for k, (_, snapshot) in enumerate(snapshots):
                total[k] += snapshot.get(trace, 0)
            print("\nbytes: %s" % series(trace))
            for frame in frames:
                print("    " + frame)
        print("\nmatching stacks together: %s" % " ".join(str(t) for t in total))
        return
    growth = sorted(((last.get(t, 0) - first.get(t, 0), t) for t in traces), reverse=True)
    print("\nthe largest growth from the first moment to the last")
    for grown, trace in growth[:args.top]:
        print("\n%+d bytes; at each moment: %s" % (grown, series(trace)))
        for frame in replay.frames(trace):
            print("    " + frame)


if __name__ == "__main__":
    main()
