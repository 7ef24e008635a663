#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

QovixFeedbackMessage::QovixFeedbackMessage() = default;
QovixFeedbackMessage::~QovixFeedbackMessage() = default;

bool QovixFeedbackMessage::Parse(const CommonHeader& packet) {
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < kCommonFeedbackLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Packet is too small to be a valid packet";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  data_.assign(reinterpret_cast<const char*>(packet.payload()) + kCommonFeedbackLength,
               payload_size - kCommonFeedbackLength);
  return true;
}

size_t QovixFeedbackMessage::BlockLength() const {
  const size_t unpadded = kHeaderLength + kCommonFeedbackLength + data_.size();
  return (unpadded + 3) & ~size_t{3};
}

bool QovixFeedbackMessage::Create(uint8_t* packet, size_t* index, size_t max_length,
                                  PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(kFeedbackMessageType, kPacketType, HeaderLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  if (!data_.empty()) memcpy(packet + *index, data_.data(), data_.size());
  *index += data_.size();
  memset(packet + *index, 0, index_end - *index);
  *index = index_end;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
