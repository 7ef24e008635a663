#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"

#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {
namespace {

// Payload after the common feedback: identifier (4), SSRC count (1),
// exponent and mantissa (3), SSRCs (4 each).
constexpr size_t kRembBaseLength = 16;
constexpr uint32_t kMaxMantissa = 0x3FFFF;  // 18 bits

}  // namespace

Remb::Remb() = default;
Remb::~Remb() = default;

bool Remb::Parse(const CommonHeader& packet) {
  RembView view;
  if (!view.Parse(packet)) return false;
  SetSenderSsrc(view.sender_ssrc());
  SetMediaSsrc(ReadBigEndian32(packet.payload() + 4));
  bitrate_bps_ = view.bitrate_bps();
  ssrcs_.resize(view.ssrc_count());
  for (size_t i = 0; i < ssrcs_.size(); ++i) ssrcs_[i] = view.ssrc(i);
  return true;
}

bool Remb::SetSsrcs(std::vector<uint32_t> ssrcs) {
  if (ssrcs.size() > kMaxNumberOfSsrcs) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Not enough space for all given SSRCs.";
    return false;
  }
  ssrcs_ = std::move(ssrcs);
  return true;
}

size_t Remb::BlockLength() const { return kHeaderLength + kRembBaseLength + ssrcs_.size() * 4; }

bool Remb::Create(uint8_t* packet, size_t* index, size_t max_length,
                  PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  CreateHeader(kFeedbackMessageType, kPacketType, HeaderLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;

  uint64_t mantissa = bitrate_bps_;
  uint8_t exponent = 0;
  while (mantissa > kMaxMantissa) {
    mantissa >>= 1;
    ++exponent;
  }
  WriteBigEndian32(packet + *index, kUniqueIdentifier);
  packet[*index + 4] = static_cast<uint8_t>(ssrcs_.size());
  packet[*index + 5] = static_cast<uint8_t>(exponent << 2 | mantissa >> 16);
  WriteBigEndian16(packet + *index + 6, static_cast<uint16_t>(mantissa));
  *index += kRembBaseLength - kCommonFeedbackLength;
  for (uint32_t ssrc : ssrcs_) {
    WriteBigEndian32(packet + *index, ssrc);
    *index += 4;
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
