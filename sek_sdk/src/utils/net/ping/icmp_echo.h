#ifndef SEK_SDK_SRC_UTILS_NET_PING_ICMP_ECHO_H_
#define SEK_SDK_SRC_UTILS_NET_PING_ICMP_ECHO_H_

// The ICMP echo messages of the pinger: 20 bytes of type, code, checksum,
// identifier, one sequence byte and a zero byte, the monotonic send time in ms
// (little-endian) and the target's IPv4 address. The echo reply carries the
// same payload back, which is how a reply finds its target and its send time.

#include <cstddef>
#include <cstdint>

namespace qovix {
namespace commons {

constexpr size_t kIcmpEchoLength = 20;
constexpr uint8_t kIcmpEchoReply = 0;
constexpr uint8_t kIcmpEchoRequest = 8;

// The Internet checksum (RFC 1071) of the bytes, as stored in the message.
uint16_t internetChecksum(const uint8_t* data, size_t length);

// Writes an echo request; `identifier` and `ipv4` are stored as given
// (network order), the checksum is filled in.
void buildIcmpEcho(uint8_t out[kIcmpEchoLength], uint16_t identifier, uint8_t sequence,
                   uint64_t send_time_ms, uint32_t ipv4);

// What a received message tells once it passed the checks below.
struct IcmpEchoMessage {
  uint8_t type = 0;
  uint8_t sequence = 0;
  uint64_t sendTimeMs = 0;
  // The target address from the payload, network order.
  uint32_t ipv4 = 0;
};

// Reads one received message. With `has_ip_header` (a raw socket) the bytes
// start with the IPv4 header, whose length is checked. The ICMP part must be
// exactly kIcmpEchoLength bytes and carry `identifier`; false otherwise.
bool parseIcmpEcho(const uint8_t* data, size_t length, bool has_ip_header, uint16_t identifier,
                   IcmpEchoMessage* out);

// A raw ICMP socket receives every ICMP message the host gets. This kernel
// filter lets through only what parseIcmpEcho(..., true, identifier, ...)
// could take and the pinger would act on: an ICMP part of kIcmpEchoLength
// bytes with `identifier` that is no echo request. The rest then never wakes
// the reader. What the socket queued before the filter is discarded, so
// call it before sending. False when the kernel refuses it (the reader still
// checks every message).
bool attachIcmpEchoFilter(int fd, uint16_t identifier);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PING_ICMP_ECHO_H_
