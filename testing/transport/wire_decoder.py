#!/usr/bin/env python3
"""Decodes universal-transport datagrams from their wire tables alone.

Usage: wire_decoder.py HEX [HEX ...]
Each argument is one datagram in hex (a data packet in its plaintext image).
Prints one JSON object per datagram, keys sorted, no spaces:
  data packets:      {"kind":"data","number":..,["cid":..,]["extra":..,]
                      "least_unacked":..,"types":[..],"streams":[[id,"hex"],..]}
  handshake packets: {"kind":"handshake","number":..,["cid":..,]"initiator":..,
                      "flags":..,"ack":..,"block_a":"hex","block_b":"hex",
                      "tags":[[tag,"hex"],..]}
  anything refused:  {"ok":false}
Standard library only.
"""
import json
import struct
import sys


class Short(Exception):
    pass


class Reader:
    def __init__(self, data, end=None):
        self.data = data
        self.pos = 0
        self.end = len(data) if end is None else end

    def take(self, n):
        if n > self.end - self.pos:
            raise Short()
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack('<H', self.take(2))[0]

    def u32(self):
        return struct.unpack('<I', self.take(4))[0]

    def u64(self):
        return struct.unpack('<Q', self.take(8))[0]


def data_packet(data):
    r = Reader(data)
    header = r.u32()
    out = {'kind': 'data', 'number': header >> 8}
    if header & 0x02:
        out['cid'] = r.u64()
    if header & 0x04:
        out['extra'] = r.u32()
    word = r.u32()
    out['least_unacked'] = word & 0xFFFFFF
    types = []
    streams = []
    for _ in range(word >> 24):
        start = r.pos
        frame_header = r.u16()
        length, kind = frame_header >> 5, frame_header & 0x1F
        if length < 2 or kind > 5 or length > len(data) - start:
            raise Short()
        if kind == 1:
            f = Reader(data, start + length)
            f.pos = start + 2
            stream_id = f.u16()
            flags = f.u16()
            if flags & 1:
                f.take(f.u8())
            if flags & 2:
                f.take(f.u8())
            streams.append([stream_id, f.take(f.end - f.pos).hex()])
        if kind == 2 and 2 in types:
            pass  # a second PING changes nothing
        else:
            types.append(kind)
        r.pos = start + length
    out['types'] = sorted(types)
    out['streams'] = streams
    return out


def handshake_packet(data):
    r = Reader(data)
    header = r.u32()
    out = {'kind': 'handshake', 'number': header >> 8}
    if header & 0x02:
        out['cid'] = r.u64()
    out['initiator'] = r.u16()
    flags = r.u16()
    out['flags'] = flags
    out['ack'] = r.u32()
    out['block_a'] = r.take(r.u8()).hex() if flags & 0x08 else ''
    out['block_b'] = r.take(r.u16()).hex() if flags & 0x10 else ''
    tags = {}
    if flags & 0x20:
        for _ in range(r.u8()):
            tag = r.u32()
            tags[tag] = r.take(r.u16()).hex()
    if r.pos != len(data):
        raise Short()
    out['tags'] = [[tag, value] for tag, value in sorted(tags.items())]
    return out


def decode(data):
    try:
        if len(data) < 1:
            raise Short()
        return data_packet(data) if data[0] & 0x01 else handshake_packet(data)
    except Short:
        return {'ok': False}


def main():
    for arg in sys.argv[1:]:
        print(json.dumps(decode(bytes.fromhex(arg)), sort_keys=True, separators=(',', ':')))


if __name__ == '__main__':
    main()
