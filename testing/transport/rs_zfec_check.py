#!/usr/bin/python3
"""Recoverability of erasure patterns by zfec, Debian's Reed-Solomon erasure code.

Each argument is one case "k:m:data_hex:missing" (missing: comma-separated
shard indexes, data shards 0..k-1, parity k..k+m-1). The data is split into k
blocks of ceil(len/k) bytes padded with zeros, encoded to k + m blocks, the
missing ones dropped, and decoding is tried with what is left. One line per
case: "1" when the data came back intact, "0" when it could not.

zfec's parity bytes differ from ours (another generator); only which patterns
recover is compared.
"""
import sys

import zfec


def recover(k, m, data, missing):
    n = -(-len(data) // k)
    padded = data + bytes(n * k - len(data))
    blocks = [padded[i * n:(i + 1) * n] for i in range(k)]
    total = k + m
    every = zfec.Encoder(k, total).encode(blocks)
    held = [i for i in range(total) if i not in missing]
    if len(held) < k:
        return False
    use = held[:k]
    decoded = zfec.Decoder(k, total).decode([every[i] for i in use], use)
    return b"".join(decoded) == padded


def main(args):
    for arg in args:
        k, m, data_hex, missing_text = arg.split(":")
        missing = {int(x) for x in missing_text.split(",") if x}
        print("1" if recover(int(k), int(m), bytes.fromhex(data_hex), missing) else "0")


if __name__ == "__main__":
    main(sys.argv[1:])
