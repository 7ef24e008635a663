#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_

#include <cstddef>
#include <cstdint>

namespace webrtc {

// Whether bytes that share a transport with RTP are an RTCP packet: at least
// 4 bytes, version 2, and byte 1 one of the RTCP packet types 192 (FIR),
// 195 (IJ) or 200-207. Byte 1 of an RTP packet is the marker bit and payload
// type, so see PayloadTypeClashesWithRtcp.
bool IsRtcp(const uint8_t* data, size_t length);

// Whether RTP packets of `payload_type` with the marker bit set read as RTCP
// (types 64, 67 and 72-79, as 192, 195 and 200-207). Senders of those payload
// types must not set the marker bit on a shared transport.
bool PayloadTypeClashesWithRtcp(uint8_t payload_type);

// Whether the first `length` characters of `a` and `b` are equal ignoring
// ASCII case; a shorter text compares with its terminating zero.
bool StringCompare(const char* a, const char* b, size_t length);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_UTILITY_H_
