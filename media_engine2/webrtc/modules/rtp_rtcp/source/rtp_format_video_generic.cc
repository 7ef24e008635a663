#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_video_generic.h"

#include <algorithm>
#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr uint8_t kKeyFrameBit = 0x01;
constexpr uint8_t kFirstPacketBit = 0x02;
constexpr uint8_t kExtendedHeaderBit = 0x04;
constexpr size_t kHeaderLength = 1;
constexpr size_t kExtendedHeaderLength = 2;

}  // namespace

RtpPacketizerQovixGeneric::RtpPacketizerQovixGeneric(const VideoPacketHeader& video_header,
                                                     FrameType frame_type, size_t max_payload_len,
                                                     size_t last_packet_reduction_len)
    : capacity_(max_payload_len > kHeaderLength ? max_payload_len - kHeaderLength : 0),
      last_packet_reduction_len_(last_packet_reduction_len),
      frame_type_(frame_type),
      codec_(video_header.codec) {}

size_t RtpPacketizerQovixGeneric::SetPayloadData(const uint8_t* payload, size_t size,
                                                 const RtpFragmentationHeader* /*fragmentation*/) {
  data_ = payload;
  data_left_ = size;
  packets_left_ = 0;
  const size_t total = size + last_packet_reduction_len_;
  if (total == 0) return 0;
  if (capacity_ == 0) {
    RTC_LOG(LS_ERROR) << "No room for generic payload bytes after the header.";
    return 0;
  }
  size_t packets = (total + capacity_ - 1) / capacity_;
  packet_len_ = (total + packets - 1) / packets;
  if (packets * packet_len_ == total && codec_ == kVideoCodecGeneric) {
    // Frames of the generic codec always end with at least one fill byte.
    packet_len_ = total / packets + 1;
    while (packet_len_ > capacity_) {
      ++packets;
      packet_len_ = total / packets + 1;
    }
  }
  header_ = kFirstPacketBit | (frame_type_ == kVideoFrameKey ? kKeyFrameBit : 0);
  packets_left_ = packets;
  return packets_left_;
}

bool RtpPacketizerQovixGeneric::NextPacket(RtpPacketToSend* packet) {
  if (packets_left_ == 0) return false;
  const size_t data_len = std::min(packet_len_, data_left_);
  uint8_t* out = packet->AllocatePayload(kHeaderLength + packet_len_);
  if (out == nullptr) return false;
  out[0] = header_;
  header_ &= ~kFirstPacketBit;
  if (data_len > 0) memcpy(out + kHeaderLength, data_, data_len);
  const size_t fill = packet_len_ - data_len;
  if (fill > 0) {
    const uint8_t value = codec_ == kVideoCodecGeneric ? static_cast<uint8_t>(fill) : 0;
    memset(out + kHeaderLength + data_len, value, fill);
  }
  data_ += data_len;
  data_left_ -= data_len;
  --packets_left_;
  // On the frame's last packet only: with a tiny capacity the data can end
  // one packet early and the last packet is all fill.
  packet->SetMarker(packets_left_ == 0);
  return true;
}

std::string RtpPacketizerQovixGeneric::ToString() { return "RtpPacketizerQovixGeneric"; }

RtpPacketizerGeneric::RtpPacketizerGeneric(const VideoPacketHeader& video_header,
                                           FrameType frame_type, size_t max_payload_len,
                                           size_t last_packet_reduction_len)
    : has_frame_id_(video_header.generic.has_value()),
      frame_id_(video_header.generic ? video_header.generic->frame_id & 0x7FFF : 0),
      max_payload_len_(max_payload_len),
      last_packet_reduction_len_(last_packet_reduction_len),
      frame_type_(frame_type) {}

size_t RtpPacketizerGeneric::SetPayloadData(const uint8_t* payload, size_t size,
                                            const RtpFragmentationHeader* /*fragmentation*/) {
  data_ = payload;
  sizes_.clear();
  next_ = 0;
  const size_t header_len = kHeaderLength + (has_frame_id_ ? kExtendedHeaderLength : 0);
  if (max_payload_len_ <= header_len) {
    RTC_LOG(LS_ERROR) << "No room for generic payload bytes after the header.";
    return 0;
  }
  SplitAboutEqually(size, max_payload_len_ - header_len, last_packet_reduction_len_, &sizes_);
  header_ = kFirstPacketBit | (frame_type_ == kVideoFrameKey ? kKeyFrameBit : 0) |
            (has_frame_id_ ? kExtendedHeaderBit : 0);
  return sizes_.size();
}

bool RtpPacketizerGeneric::NextPacket(RtpPacketToSend* packet) {
  if (next_ >= sizes_.size()) return false;
  const size_t data_len = sizes_[next_];
  const size_t header_len = kHeaderLength + (has_frame_id_ ? kExtendedHeaderLength : 0);
  uint8_t* out = packet->AllocatePayload(header_len + data_len);
  if (out == nullptr) return false;
  out[0] = header_;
  header_ &= ~kFirstPacketBit;
  if (has_frame_id_) {
    out[1] = static_cast<uint8_t>(frame_id_ >> 8);
    out[2] = static_cast<uint8_t>(frame_id_);
  }
  memcpy(out + header_len, data_, data_len);
  data_ += data_len;
  ++next_;
  packet->SetMarker(next_ == sizes_.size());
  return true;
}

std::string RtpPacketizerGeneric::ToString() { return "RtpPacketizerGeneric"; }

}  // namespace webrtc
