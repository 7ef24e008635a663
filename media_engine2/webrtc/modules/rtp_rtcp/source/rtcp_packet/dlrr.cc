#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/dlrr.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

void CreateXrBlockHeader(uint8_t block_type, uint16_t length_words, uint8_t* buffer) {
  buffer[0] = block_type;
  buffer[1] = 0;
  WriteBigEndian16(buffer + 2, length_words);
}

void Rrtr::Parse(const uint8_t* buffer) {
  ntp_seconds_ = ReadBigEndian32(buffer + kXrBlockHeaderLength);
  ntp_fractions_ = ReadBigEndian32(buffer + kXrBlockHeaderLength + 4);
}

void Rrtr::Create(uint8_t* buffer) const {
  CreateXrBlockHeader(kBlockType, kBlockLengthWords, buffer);
  WriteBigEndian32(buffer + kXrBlockHeaderLength, ntp_seconds_);
  WriteBigEndian32(buffer + kXrBlockHeaderLength + 4, ntp_fractions_);
}

Dlrr::Dlrr() = default;
Dlrr::Dlrr(const Dlrr&) = default;
Dlrr& Dlrr::operator=(const Dlrr&) = default;
Dlrr::~Dlrr() = default;

void Dlrr::Parse(const uint8_t* buffer, uint16_t length_words) {
  if (length_words % 3 != 0) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Invalid size for dlrr block.";
    return;
  }
  sub_blocks_.resize(length_words / 3);
  const uint8_t* item = buffer + kXrBlockHeaderLength;
  for (ReceiveTimeInfo& info : sub_blocks_) {
    info.ssrc = ReadBigEndian32(item);
    info.last_rr = ReadBigEndian32(item + 4);
    info.delay_since_last_rr = ReadBigEndian32(item + 8);
    item += kItemLength;
  }
}

size_t Dlrr::BlockLength() const {
  return sub_blocks_.empty() ? 0 : kXrBlockHeaderLength + kItemLength * sub_blocks_.size();
}

void Dlrr::Create(uint8_t* buffer) const {
  if (sub_blocks_.empty()) return;
  CreateXrBlockHeader(kBlockType, static_cast<uint16_t>(3 * sub_blocks_.size()), buffer);
  uint8_t* item = buffer + kXrBlockHeaderLength;
  for (const ReceiveTimeInfo& info : sub_blocks_) {
    WriteBigEndian32(item, info.ssrc);
    WriteBigEndian32(item + 4, info.last_rr);
    WriteBigEndian32(item + 8, info.delay_since_last_rr);
    item += kItemLength;
  }
}

TargetBitrate::TargetBitrate() = default;
TargetBitrate::TargetBitrate(const TargetBitrate&) = default;
TargetBitrate& TargetBitrate::operator=(const TargetBitrate&) = default;
TargetBitrate::~TargetBitrate() = default;

void TargetBitrate::AddTargetBitrate(uint8_t spatial_layer, uint8_t temporal_layer,
                                     uint32_t target_bitrate_kbps) {
  bitrates_.push_back(BitrateItem{spatial_layer, temporal_layer, target_bitrate_kbps});
}

void TargetBitrate::Parse(const uint8_t* buffer, uint16_t length_words) {
  bitrates_.resize(length_words);
  const uint8_t* item = buffer + kXrBlockHeaderLength;
  for (BitrateItem& bitrate : bitrates_) {
    bitrate.spatial_layer = item[0] >> 4;
    bitrate.temporal_layer = item[0] & 0x0F;
    bitrate.target_bitrate_kbps = ReadBigEndian24(item + 1);
    item += kItemLength;
  }
}

size_t TargetBitrate::BlockLength() const {
  return kXrBlockHeaderLength + kItemLength * bitrates_.size();
}

void TargetBitrate::Create(uint8_t* buffer) const {
  CreateXrBlockHeader(kBlockType, static_cast<uint16_t>(bitrates_.size()), buffer);
  uint8_t* item = buffer + kXrBlockHeaderLength;
  for (const BitrateItem& bitrate : bitrates_) {
    item[0] =
        static_cast<uint8_t>((bitrate.spatial_layer & 0x0F) << 4 | (bitrate.temporal_layer & 0x0F));
    WriteBigEndian24(item + 1, bitrate.target_bitrate_kbps);
    item += kItemLength;
  }
}

}  // namespace rtcp
}  // namespace webrtc
