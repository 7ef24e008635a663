#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"

#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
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
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < kRembBaseLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload length " << payload_size << " is too small for Remb packet.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  if (ReadBigEndian32(payload + 8) != kUniqueIdentifier) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "REMB identifier not found, not a REMB packet.";
    return false;
  }
  const uint8_t number_of_ssrcs = payload[12];
  if (payload_size != kRembBaseLength + number_of_ssrcs * 4u) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload size " << payload_size << " does not match " << number_of_ssrcs << " ssrcs.";
    return false;
  }
  ParseCommonFeedback(payload);
  const uint8_t exponent = payload[13] >> 2;
  const uint64_t mantissa = (uint64_t{payload[13]} & 0x03) << 16 | ReadBigEndian16(payload + 14);
  bitrate_bps_ = mantissa << exponent;
  if ((bitrate_bps_ >> exponent) != mantissa) {
    RTC_LOG_RATE_LIMITED(LS_ERROR)
        << "Invalid remb bitrate value : " << mantissa << "*2^" << static_cast<int>(exponent);
    return false;
  }
  ssrcs_.resize(number_of_ssrcs);
  const uint8_t* next_ssrc = payload + kRembBaseLength;
  for (uint32_t& ssrc : ssrcs_) {
    ssrc = ReadBigEndian32(next_ssrc);
    next_ssrc += 4;
  }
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
