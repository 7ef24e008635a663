#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remote_feedback_message.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

RemoteFeedbackMessage::RemoteFeedbackMessage() = default;
RemoteFeedbackMessage::~RemoteFeedbackMessage() = default;

bool RemoteFeedbackMessage::Parse(const CommonHeader& packet) {
  constexpr size_t kMinPayloadSize = kCommonFeedbackLength + kFixedLength;
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < kMinPayloadSize) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload length " << payload_size << " is too small for RemoteFeedbackMessage packet.";
    return false;
  }
  const uint8_t* const payload = packet.payload();
  const uint16_t data_length = ReadBigEndian16(payload + kCommonFeedbackLength + 7);
  if (payload_size - kMinPayloadSize < data_length) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload length " << payload_size << " is too small for RemoteFeedbackMessage data of "
        << data_length << " bytes.";
    return false;
  }
  ParseCommonFeedback(payload);
  value_ = ReadBigEndian32(payload + kCommonFeedbackLength);
  id_ = ReadBigEndian16(payload + kCommonFeedbackLength + 4);
  type_ = payload[kCommonFeedbackLength + 6];
  data_.assign(payload + kMinPayloadSize, payload + kMinPayloadSize + data_length);
  return true;
}

bool RemoteFeedbackMessage::SetData(rtc::ArrayView<const uint8_t> data) {
  if (data.size() > kMaxDataLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "RemoteFeedbackMessage data of " << data.size() << " bytes is too long.";
    return false;
  }
  data_.assign(data.begin(), data.end());
  return true;
}

size_t RemoteFeedbackMessage::BlockLength() const {
  const size_t unpadded = kHeaderLength + kCommonFeedbackLength + kFixedLength + data_.size();
  return (unpadded + 3) & ~size_t{3};
}

bool RemoteFeedbackMessage::Create(uint8_t* packet, size_t* index, size_t max_length,
                                   PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(kFeedbackMessageType, kPacketType, HeaderLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  WriteBigEndian32(packet + *index, value_);
  WriteBigEndian16(packet + *index + 4, id_);
  packet[*index + 6] = type_;
  WriteBigEndian16(packet + *index + 7, static_cast<uint16_t>(data_.size()));
  *index += kFixedLength;
  if (!data_.empty()) memcpy(packet + *index, data_.data(), data_.size());
  *index += data_.size();
  memset(packet + *index, 0, index_end - *index);
  *index = index_end;
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
