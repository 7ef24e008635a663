#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

bool RtcpPacket::Build(size_t max_length, PacketReadyCallback callback) const {
  // The limit comes from a configured packet size, so a wrong one is
  // refused rather than fatal.
  if (max_length > kMaxBuildLength) {
    RTC_LOG_RATE_LIMITED(LS_ERROR) << "Cannot build RTCP into buffers of " << max_length
                                   << " bytes; the limit is " << kMaxBuildLength << ".";
    return false;
  }
  uint8_t buffer[kMaxBuildLength];
  size_t index = 0;
  if (!Create(buffer, &index, max_length, callback)) return false;
  return OnBufferFull(buffer, &index, callback);
}

rtc::Buffer RtcpPacket::Build() const {
  const size_t length = BlockLength();
  rtc::Buffer packet(length);
  size_t index = 0;
  const bool created = Create(packet.data(), &index, length,
                              [](rtc::ArrayView<const uint8_t>) { RTC_NOTREACHED(); });
  RTC_CHECK(created || index == 0);
  packet.SetSize(index);
  return packet;
}

bool RtcpPacket::OnBufferFull(uint8_t* packet, size_t* index, PacketReadyCallback callback) {
  if (*index == 0) return false;
  callback(rtc::ArrayView<const uint8_t>(packet, *index));
  *index = 0;
  return true;
}

bool RtcpPacket::MakeRoom(uint8_t* packet, size_t* index, size_t max_length,
                          PacketReadyCallback callback) const {
  const size_t length = BlockLength();
  while (*index + length > max_length) {
    if (!OnBufferFull(packet, index, callback)) return false;
  }
  return true;
}

size_t RtcpPacket::HeaderLength() const {
  const size_t length = BlockLength();
  RTC_DCHECK_GT(length, 0);
  RTC_DCHECK_EQ(length % 4, 0);
  return (length - kHeaderLength) / 4;
}

void RtcpPacket::CreateHeader(size_t count_or_format, uint8_t packet_type, size_t length,
                              uint8_t* buffer, size_t* pos) {
  RTC_DCHECK_LE(count_or_format, 0x1F);
  RTC_DCHECK_LE(length, 0xFFFF);
  constexpr uint8_t kVersionBits = 2 << 6;
  buffer[*pos + 0] = static_cast<uint8_t>(kVersionBits | count_or_format);
  buffer[*pos + 1] = packet_type;
  WriteBigEndian16(buffer + *pos + 2, static_cast<uint16_t>(length));
  *pos += kHeaderLength;
}

}  // namespace rtcp
}  // namespace webrtc
