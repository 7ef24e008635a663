#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_vp8.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr size_t kDescriptorSize = 1;
constexpr uint8_t kXBit = 0x80;
constexpr uint8_t kNBit = 0x20;
constexpr uint8_t kSBit = 0x10;
constexpr uint8_t kPartIdMask = 0x0F;
constexpr uint8_t kIBit = 0x80;
constexpr uint8_t kLBit = 0x40;
constexpr uint8_t kTBit = 0x20;
constexpr uint8_t kKBit = 0x10;
constexpr uint8_t kYBit = 0x20;
constexpr uint8_t kKeyIdxMask = 0x1F;
constexpr size_t kKeyFrameHeaderSize = 10;
constexpr uint8_t kNoTemporalIdx = 0xFF;

bool HasPictureId(const VideoHeaderVp8& vp8) { return vp8.picture_id != -1; }
bool HasTl0PicIdx(const VideoHeaderVp8& vp8) { return vp8.tl0_pic_idx != -1; }
bool HasTid(const VideoHeaderVp8& vp8) { return vp8.temporal_idx != kNoTemporalIdx; }
bool HasKeyIdx(const VideoHeaderVp8& vp8) { return vp8.key_idx != -1; }

void ResetVp8(VideoHeaderVp8* vp8) {
  *vp8 = VideoHeaderVp8{};
  vp8->picture_id = -1;
  vp8->tl0_pic_idx = -1;
  vp8->temporal_idx = kNoTemporalIdx;
  vp8->key_idx = -1;
}

}  // namespace

RtpPacketizerVp8::RtpPacketizerVp8(const VideoHeaderVp8& hdr_info, size_t max_payload_len,
                                   size_t last_packet_reduction_len)
    : hdr_info_(hdr_info),
      max_payload_len_(max_payload_len),
      last_packet_reduction_len_(last_packet_reduction_len) {}

size_t RtpPacketizerVp8::ExtraDescriptorLength() const {
  const bool tid_or_key = HasTid(hdr_info_) || HasKeyIdx(hdr_info_);
  if (!HasPictureId(hdr_info_) && !HasTl0PicIdx(hdr_info_) && !tid_or_key) return 0;
  return 1 + (HasPictureId(hdr_info_) ? 2 : 0) + (HasTl0PicIdx(hdr_info_) ? 1 : 0) +
         (tid_or_key ? 1 : 0);
}

size_t RtpPacketizerVp8::SetPayloadData(const uint8_t* payload, size_t size,
                                        const RtpFragmentationHeader* /*fragmentation*/) {
  data_ = payload;
  sizes_.clear();
  next_ = 0;
  offset_ = 0;
  const size_t extra = ExtraDescriptorLength();
  if (max_payload_len_ < kDescriptorSize + extra + 1 + last_packet_reduction_len_) return 0;
  SplitAboutEqually(size, max_payload_len_ - kDescriptorSize - extra, last_packet_reduction_len_,
                    &sizes_);
  return sizes_.size();
}

void RtpPacketizerVp8::WriteDescriptor(bool first_packet, uint8_t* out) const {
  const size_t extra = ExtraDescriptorLength();
  out[0] =
      (extra > 0 ? kXBit : 0) | (hdr_info_.non_reference ? kNBit : 0) | (first_packet ? kSBit : 0);
  if (extra == 0) return;
  uint8_t* ext = out + 1;
  size_t pos = 2;
  *ext = 0;
  if (HasPictureId(hdr_info_)) {
    *ext |= kIBit;
    out[pos++] = 0x80 | ((hdr_info_.picture_id >> 8) & 0x7F);
    out[pos++] = hdr_info_.picture_id & 0xFF;
  }
  if (HasTl0PicIdx(hdr_info_)) {
    *ext |= kLBit;
    out[pos++] = static_cast<uint8_t>(hdr_info_.tl0_pic_idx);
  }
  if (HasTid(hdr_info_) || HasKeyIdx(hdr_info_)) {
    uint8_t tk = 0;
    if (HasTid(hdr_info_)) {
      *ext |= kTBit;
      tk |= static_cast<uint8_t>((hdr_info_.temporal_idx & 0x03) << 6);
      if (hdr_info_.layer_sync) tk |= kYBit;
    }
    if (HasKeyIdx(hdr_info_)) {
      *ext |= kKBit;
      tk |= hdr_info_.key_idx & kKeyIdxMask;
    }
    out[pos++] = tk;
  }
}

bool RtpPacketizerVp8::NextPacket(RtpPacketToSend* packet) {
  if (next_ >= sizes_.size()) return false;
  const size_t header_len = kDescriptorSize + ExtraDescriptorLength();
  const size_t data_len = sizes_[next_];
  uint8_t* out = packet->AllocatePayload(header_len + data_len);
  if (out == nullptr) return false;
  WriteDescriptor(offset_ == 0, out);
  memcpy(out + header_len, data_ + offset_, data_len);
  offset_ += data_len;
  ++next_;
  packet->SetMarker(next_ == sizes_.size());
  return true;
}

std::string RtpPacketizerVp8::ToString() { return "RtpPacketizerVp8"; }

bool RtpDepacketizerVp8::Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) {
  if (length == 0) {
    RTC_LOG(LS_ERROR) << "Empty payload.";
    return false;
  }
  const bool extension = (payload[0] & kXBit) != 0;
  const bool beginning_of_partition = (payload[0] & kSBit) != 0;
  const int partition_id = payload[0] & kPartIdMask;

  VideoPacketHeader& header = parsed->video_header;
  header.width = 0;
  header.height = 0;
  header.is_first_packet_in_frame = beginning_of_partition && partition_id == 0;
  header.simulcast_idx = 0;
  header.codec = kVideoCodecVP8;
  VideoHeaderVp8& vp8 = header.ResetCodecHeader<VideoHeaderVp8>();
  ResetVp8(&vp8);
  vp8.non_reference = (payload[0] & kNBit) != 0;
  vp8.partition_id = partition_id;
  vp8.beginning_of_partition = beginning_of_partition;

  if (partition_id > 8) return false;
  if (length == 1) {
    RTC_LOG(LS_ERROR) << "Error parsing VP8 payload descriptor!";
    return false;
  }
  size_t pos = 1;
  if (extension) {
    const uint8_t ext = payload[pos++];
    if (ext & kIBit) {
      if (pos >= length) return false;
      if (payload[pos] & 0x80) {
        if (length - pos < 2) return false;
        vp8.picture_id = static_cast<int16_t>(((payload[pos] & 0x7F) << 8) | payload[pos + 1]);
        pos += 2;
      } else {
        vp8.picture_id = payload[pos] & 0x7F;
        pos += 1;
      }
    }
    if (ext & kLBit) {
      if (pos >= length) return false;
      vp8.tl0_pic_idx = payload[pos++];
    }
    if (ext & (kTBit | kKBit)) {
      if (pos >= length) return false;
      const uint8_t tk = payload[pos++];
      if (ext & kTBit) {
        vp8.temporal_idx = (tk >> 6) & 0x03;
        vp8.layer_sync = (tk & kYBit) != 0;
      }
      if (ext & kKBit) vp8.key_idx = tk & kKeyIdxMask;
    }
    if (pos >= length) {
      RTC_LOG(LS_ERROR) << "Error parsing VP8 payload descriptor!";
      return false;
    }
  }
  const uint8_t* data = payload + pos;
  const size_t data_length = length - pos;
  // The first byte of a VP8 frame header has its lowest bit clear on key
  // frames, which carry the picture size in bytes 6-9.
  if (header.is_first_packet_in_frame && (data[0] & 0x01) == 0) {
    parsed->frame_type = kVideoFrameKey;
    if (data_length < kKeyFrameHeaderSize) return false;
    header.width = ((data[7] << 8) | data[6]) & 0x3FFF;
    header.height = ((data[9] << 8) | data[8]) & 0x3FFF;
  } else {
    parsed->frame_type = kVideoFrameDelta;
  }
  parsed->payload = data;
  parsed->payload_length = data_length;
  return true;
}

}  // namespace webrtc
