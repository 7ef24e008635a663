#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/bye.h"

#include <cstring>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

Bye::Bye() = default;
Bye::~Bye() = default;

bool Bye::Parse(const CommonHeader& packet) {
  const uint8_t* const payload = packet.payload();
  const size_t payload_size = packet.payload_size_bytes();
  const size_t src_count = packet.count();
  if (payload_size < 4 * src_count) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Packet is too small to contain CSRCs it promise to have.";
    return false;
  }
  const bool has_reason = payload_size > 4 * src_count;
  size_t reason_length = 0;
  if (has_reason) {
    reason_length = payload[4 * src_count];
    if (payload_size - 4 * src_count <= reason_length) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Invalid reason length: " << reason_length;
      return false;
    }
  }
  if (src_count == 0) {
    sender_ssrc_ = 0;
    csrcs_.clear();
  } else {
    sender_ssrc_ = ReadBigEndian32(payload);
    csrcs_.resize(src_count - 1);
    for (size_t i = 1; i < src_count; ++i) csrcs_[i - 1] = ReadBigEndian32(payload + 4 * i);
  }
  if (has_reason) {
    reason_.assign(reinterpret_cast<const char*>(payload + 4 * src_count + 1), reason_length);
  } else {
    reason_.clear();
  }
  return true;
}

bool Bye::SetCsrcs(std::vector<uint32_t> csrcs) {
  if (csrcs.size() > kMaxNumberOfCsrcs) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Too many CSRCs for Bye packet.";
    return false;
  }
  csrcs_ = std::move(csrcs);
  return true;
}

bool Bye::SetReason(std::string reason) {
  if (reason.size() > kMaxReasonLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Bye reason of " << reason.size() << " bytes is too long.";
    return false;
  }
  reason_ = std::move(reason);
  return true;
}

size_t Bye::BlockLength() const {
  const size_t src_count = 1 + csrcs_.size();
  const size_t reason_words = reason_.empty() ? 0 : reason_.size() / 4 + 1;
  return kHeaderLength + 4 * (src_count + reason_words);
}

bool Bye::Create(uint8_t* packet, size_t* index, size_t max_length,
                 PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(1 + csrcs_.size(), kPacketType, HeaderLength(), packet, index);
  WriteBigEndian32(packet + *index, sender_ssrc_);
  *index += 4;
  for (uint32_t csrc : csrcs_) {
    WriteBigEndian32(packet + *index, csrc);
    *index += 4;
  }
  if (!reason_.empty()) {
    packet[*index] = static_cast<uint8_t>(reason_.size());
    memcpy(packet + *index + 1, reason_.data(), reason_.size());
    *index += 1 + reason_.size();
    memset(packet + *index, 0, index_end - *index);
    *index = index_end;
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
