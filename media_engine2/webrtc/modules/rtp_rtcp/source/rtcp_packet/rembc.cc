#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/rembc.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

Rembc::Rembc() = default;
Rembc::~Rembc() = default;

bool Rembc::Parse(const CommonHeader& packet) {
  const size_t payload_size = packet.payload_size_bytes();
  // The count itself must be there before it is read.
  if (payload_size < kCommonFeedbackLength + kCountLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload length " << payload_size << " is too small for Remb List packet.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  const uint32_t count = ReadBigEndian32(payload + kCommonFeedbackLength);
  // Checked by division: 12 + 8 x count would wrap for a large count.
  const size_t entry_bytes = payload_size - kCommonFeedbackLength - kCountLength;
  if (entry_bytes % kEntryLength != 0 || entry_bytes / kEntryLength != count) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload size " << payload_size << " does not match " << count << " ssrcs.";
    return false;
  }
  ParseCommonFeedback(payload);
  bitrates_.clear();
  const uint8_t* entry = payload + kCommonFeedbackLength + kCountLength;
  for (uint32_t i = 0; i < count; ++i) {
    bitrates_[ReadBigEndian32(entry)] = ReadBigEndian32(entry + 4);
    entry += kEntryLength;
  }
  return true;
}

size_t Rembc::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + kCountLength + kEntryLength * bitrates_.size();
}

bool Rembc::Create(uint8_t* packet, size_t* index, size_t max_length,
                   PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  CreateHeader(kFeedbackMessageType, kPacketType, HeaderLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  WriteBigEndian32(packet + *index, static_cast<uint32_t>(bitrates_.size()));
  *index += kCountLength;
  for (const auto& entry : bitrates_) {
    WriteBigEndian32(packet + *index, entry.first);
    WriteBigEndian32(packet + *index + 4, static_cast<uint32_t>(entry.second));
    *index += kEntryLength;
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
