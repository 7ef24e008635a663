#!/usr/bin/env python3
"""Records GStreamer's rtpbin sending two SSRCs with one transport-wide
sequence number space as a pcap (Ethernet, IPv4, UDP; microsecond stamps).

    python3 testing/pcap/make_rtpbin_twcc_pcap.py testing/pcap/rtpbin_twcc_two_ssrcs.pcap

About 2 s: VP8 video (SSRC 1111, payload type 96, 15 fps, packets of at most
400 bytes) and PCMU audio (SSRC 2222, payload type 0, 20 ms packets), both
with the transport-wide sequence number extension as id 5; rtpfunnel bundles
them, so the numbers run across both SSRCs. The file is kept in the tree;
the call's replay test reads it.
"""

import socket
import struct
import subprocess
import sys
import time

TWCC = '"http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"'


def pipeline(port):
    caps = "application/x-rtp,extmap-5=(string)" + TWCC
    return [
        "gst-launch-1.0", "-q",
        "rtpbin", "name=b", "rtpfunnel", "name=f", "!", "b.send_rtp_sink_0",
        "b.send_rtp_src_0", "!", "udpsink", "host=127.0.0.1", "port=%d" % port,
        "videotestsrc", "num-buffers=30", "is-live=true", "pattern=ball", "!",
        "video/x-raw,width=96,height=64,framerate=15/1", "!", "vp8enc", "deadline=1", "!",
        "rtpvp8pay", "ssrc=1111", "pt=96", "mtu=400", "auto-header-extension=true", "!",
        caps, "!", "f.",
        "audiotestsrc", "num-buffers=100", "samplesperbuffer=160", "is-live=true", "!",
        "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!",
        "rtppcmupay", "ssrc=2222", "auto-header-extension=true", "!", caps, "!", "f.",
    ]


def checksum(data):
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def frame(src_port, dst_port, payload):
    udp = struct.pack("!HHHH", src_port, dst_port, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                     socket.inet_aton("127.0.0.1"), socket.inet_aton("127.0.0.1"))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return b"\x00" * 12 + b"\x08\x00" + ip + udp


def main(path):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(3)
    port = sock.getsockname()[1]
    sender = subprocess.Popen(pipeline(port))
    records = []
    try:
        while True:
            data, peer = sock.recvfrom(2048)
            records.append((time.time(), peer[1], data))
    except socket.timeout:
        pass
    if sender.wait() != 0 or not records:
        sys.exit("gst-launch-1.0 failed or sent nothing")
    with open(path, "wb") as out:
        out.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1))
        for stamp, src_port, data in records:
            body = frame(src_port, 5004, data)
            seconds = int(stamp)
            out.write(struct.pack("<IIII", seconds, int((stamp - seconds) * 1e6), len(body),
                                  len(body)))
            out.write(body)
    print("%d packets written to %s" % (len(records), path))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "rtpbin_twcc_two_ssrcs.pcap")
