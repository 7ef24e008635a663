#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"

#include <algorithm>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

Nack::Nack() = default;
Nack::~Nack() = default;

bool Nack::Parse(const CommonHeader& packet) {
  NackView view;
  if (!view.Parse(packet)) return false;
  SetSenderSsrc(view.sender_ssrc());
  SetMediaSsrc(view.media_ssrc());
  packed_.resize(view.item_count());
  for (size_t i = 0; i < packed_.size(); ++i) {
    packed_[i].first_pid = view.first_pid(i);
    packed_[i].bitmask = view.bitmask(i);
  }
  Unpack();
  return true;
}

size_t Nack::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + packed_.size() * kNackItemLength;
}

bool Nack::Create(uint8_t* packet, size_t* index, size_t max_length,
                  PacketReadyCallback callback) const {
  constexpr size_t kNackHeaderLength = kHeaderLength + kCommonFeedbackLength;
  size_t nack_index = 0;
  while (nack_index < packed_.size()) {
    const size_t bytes_left_in_buffer = *index < max_length ? max_length - *index : 0;
    if (bytes_left_in_buffer < kNackHeaderLength + kNackItemLength) {
      if (!OnBufferFull(packet, index, callback)) return false;
      continue;
    }
    const size_t num_nack_fields = std::min(
        (bytes_left_in_buffer - kNackHeaderLength) / kNackItemLength, packed_.size() - nack_index);
    const size_t payload_size_bytes = kCommonFeedbackLength + num_nack_fields * kNackItemLength;
    CreateHeader(kFeedbackMessageType, kPacketType, payload_size_bytes / 4, packet, index);
    CreateCommonFeedback(packet + *index);
    *index += kCommonFeedbackLength;
    for (size_t end = nack_index + num_nack_fields; nack_index < end; ++nack_index) {
      WriteBigEndian16(packet + *index, packed_[nack_index].first_pid);
      WriteBigEndian16(packet + *index + 2, packed_[nack_index].bitmask);
      *index += kNackItemLength;
    }
  }
  return true;
}

void Nack::SetPacketIds(const uint16_t* nack_list, size_t length) {
  RTC_DCHECK(nack_list || length == 0);
  RTC_DCHECK(packet_ids_.empty());
  RTC_DCHECK(packed_.empty());
  packet_ids_.assign(nack_list, nack_list + length);
  Pack();
}

// Each item covers its PID and up to 16 following numbers; a number
// further on (or a repeat) starts the next item.
void Nack::Pack() {
  packed_.clear();
  auto it = packet_ids_.begin();
  const auto end = packet_ids_.end();
  while (it != end) {
    PackedNack item{*it, 0};
    for (++it; it != end; ++it) {
      const uint16_t shift = static_cast<uint16_t>(*it - item.first_pid - 1);
      if (shift > 15) break;
      item.bitmask = static_cast<uint16_t>(item.bitmask | 1 << shift);
    }
    packed_.push_back(item);
  }
}

void Nack::Unpack() {
  size_t count = packed_.size();
  for (const PackedNack& item : packed_) count += CountSetBits16(item.bitmask);
  packet_ids_.clear();
  packet_ids_.reserve(count);
  for (const PackedNack& item : packed_) {
    packet_ids_.push_back(item.first_pid);
    // Set bits from the lowest up.
    for (unsigned mask = item.bitmask; mask != 0; mask &= mask - 1) {
      packet_ids_.push_back(static_cast<uint16_t>(item.first_pid + __builtin_ctz(mask) + 1));
    }
  }
}

}  // namespace rtcp
}  // namespace webrtc
