#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/tmmb_item.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {
namespace {

constexpr uint32_t kMaxMantissa = 0x1FFFF;  // 17 bits

}  // namespace

TmmbItem::TmmbItem(uint32_t ssrc, uint64_t bitrate_bps, uint16_t overhead)
    : ssrc_(ssrc), bitrate_bps_(bitrate_bps) {
  set_packet_overhead(overhead);
}

bool TmmbItem::Parse(const uint8_t* buffer) {
  ssrc_ = ReadBigEndian32(buffer);
  const uint32_t compact = ReadBigEndian32(buffer + 4);
  const uint8_t exponent = compact >> 26;
  const uint64_t mantissa = (compact >> 9) & kMaxMantissa;
  packet_overhead_ = compact & kMaxPacketOverhead;
  bitrate_bps_ = mantissa << exponent;
  if ((bitrate_bps_ >> exponent) != mantissa) {
    RTC_LOG_RATE_LIMITED(LS_ERROR)
        << "Invalid tmmb bitrate value : " << mantissa << "*2^" << static_cast<int>(exponent);
    return false;
  }
  return true;
}

void TmmbItem::Create(uint8_t* buffer) const {
  uint64_t mantissa = bitrate_bps_;
  uint32_t exponent = 0;
  while (mantissa > kMaxMantissa) {
    mantissa >>= 1;
    ++exponent;
  }
  WriteBigEndian32(buffer, ssrc_);
  WriteBigEndian32(buffer + 4,
                   exponent << 26 | static_cast<uint32_t>(mantissa) << 9 | packet_overhead_);
}

bool TmmbItem::set_packet_overhead(uint16_t overhead) {
  if (overhead > kMaxPacketOverhead) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Packet overhead " << overhead << " does not fit the 9 bits of a TMMB item.";
    return false;
  }
  packet_overhead_ = overhead;
  return true;
}

TmmbItemList::TmmbItemList() = default;
TmmbItemList::~TmmbItemList() = default;

bool TmmbItemList::ParseItems(const CommonHeader& packet, size_t min_payload_size,
                              const char* kind) {
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < min_payload_size) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload length " << payload_size << " is too small for " << kind << ".";
    return false;
  }
  if ((payload_size - kCommonFeedbackLength) % TmmbItem::kLength != 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Payload length " << payload_size << " is not valid for " << kind << ".";
    return false;
  }
  ParseCommonFeedback(packet.payload());
  items_.clear();
  const size_t count = (payload_size - kCommonFeedbackLength) / TmmbItem::kLength;
  const uint8_t* next_item = packet.payload() + kCommonFeedbackLength;
  for (size_t i = 0; i < count; ++i) {
    TmmbItem item;
    if (!item.Parse(next_item)) return false;
    items_.push_back(item);
    next_item += TmmbItem::kLength;
  }
  return true;
}

size_t TmmbItemList::BlockLength() const {
  return kHeaderLength + kCommonFeedbackLength + TmmbItem::kLength * items_.size();
}

bool TmmbItemList::CreateItems(uint8_t feedback_message_type, uint8_t* packet, size_t* index,
                               size_t max_length, PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  CreateHeader(feedback_message_type, kPacketType, HeaderLength(), packet, index);
  CreateCommonFeedback(packet + *index);
  *index += kCommonFeedbackLength;
  for (const TmmbItem& item : items_) {
    item.Create(packet + *index);
    *index += TmmbItem::kLength;
  }
  RTC_CHECK(index_end == *index);
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
