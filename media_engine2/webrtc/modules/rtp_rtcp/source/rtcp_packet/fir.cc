#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/fir.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

Fir::Fir() = default;
Fir::~Fir() = default;

bool Fir::Parse(const CommonHeader& packet) {
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < kCommonFeedbackLength + kFciLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Packet is too small to be a valid FIR packet.";
    return false;
  }
  if ((payload_size - kCommonFeedbackLength) % kFciLength != 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Invalid size for a valid FIR packet.";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  items_.resize((payload_size - kCommonFeedbackLength) / kFciLength);
  const uint8_t* next_fci = packet.payload() + kCommonFeedbackLength;
  for (Request& request : items_) {
    request.ssrc = ReadBigEndian32(next_fci);
    request.seq_nr = next_fci[4];
    next_fci += kFciLength;
  }
  return true;
}

size_t Fir::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + kFciLength * items_.size();
}

bool Fir::Create(uint8_t* packet, size_t* index, size_t max_length,
                 PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(kFeedbackMessageType, kPacketType, HeaderLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  for (const Request& request : items_) {
    WriteBigEndian32(packet + *index, request.ssrc);
    packet[*index + 4] = request.seq_nr;
    WriteBigEndian24(packet + *index + 5, 0);
    *index += kFciLength;
  }
  RTC_CHECK(*index == index_end);
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
