#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_utility.h"

namespace webrtc {

namespace {

bool IsRtcpPacketType(uint8_t type) {
  return type == 192 || type == 195 || (type >= 200 && type <= 207);
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool IsRtcp(const uint8_t* data, size_t length) {
  if (data == nullptr || length < 4) return false;
  if ((data[0] >> 6) != 2) return false;
  return IsRtcpPacketType(data[1]);
}

bool PayloadTypeClashesWithRtcp(uint8_t payload_type) {
  return payload_type < 128 && IsRtcpPacketType(static_cast<uint8_t>(payload_type | 0x80));
}

bool StringCompare(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    if (a[i] == '\0') return true;
  }
  return true;
}

}  // namespace webrtc
