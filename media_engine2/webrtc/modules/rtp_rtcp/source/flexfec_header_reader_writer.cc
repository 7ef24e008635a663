#include "media_engine2/webrtc/modules/rtp_rtcp/source/flexfec_header_reader_writer.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"

namespace webrtc {
namespace {

constexpr size_t kMaxMediaPackets = 48;
constexpr size_t kMaxFecPackets = 48;
constexpr size_t kHeaderSizes[] = {20, 24, 32};
constexpr size_t kPacketMaskOffset = 18;
constexpr uint8_t kRBit = 0x80;
constexpr uint8_t kFBit = 0x40;
constexpr uint8_t kKBit = 0x80;

}  // namespace

FlexfecHeaderReader::FlexfecHeaderReader() : FecHeaderReader(kMaxMediaPackets, kMaxFecPackets) {}
FlexfecHeaderReader::~FlexfecHeaderReader() = default;

bool FlexfecHeaderReader::ReadFecHeader(
    ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const {
  ForwardErrorCorrection::Packet& packet = *fec_packet->pkt;
  uint8_t* data = packet.data;
  if (packet.length <= kPacketMaskOffset) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Discarding truncated FlexFEC packet.";
    return false;
  }
  if (data[0] & kRBit) {
    RTC_LOG_RATE_LIMITED(LS_INFO) << "FlexFEC packet with retransmission bit set. We do not yet "
                                     "support this, thus discarding the packet.";
    return false;
  }
  if (data[0] & kFBit) {
    RTC_LOG_RATE_LIMITED(LS_INFO) << "FlexFEC packet with inflexible generator matrix. We do "
                                     "not yet support this, thus discarding packet.";
    return false;
  }
  if (data[8] != 1) {
    RTC_LOG_RATE_LIMITED(LS_INFO) << "FlexFEC packet protecting multiple media SSRCs. We do not "
                                     "yet support this, thus discarding packet.";
    return false;
  }
  if (packet.length < kHeaderSizes[0]) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Discarding truncated FlexFEC packet.";
    return false;
  }

  // Repack the mask in place: drop the K-bits, make the bits contiguous.
  const bool k0 = (data[18] & kKBit) != 0;
  WriteBigEndian16(data + 18, static_cast<uint16_t>(ReadBigEndian16(data + 18) << 1));
  size_t header_size = kHeaderSizes[0];
  if (!k0) {
    if (packet.length < kHeaderSizes[1]) return false;
    const bool k1 = (data[20] & kKBit) != 0;
    data[19] |= (data[20] >> 6) & 0x01;  // mask bit 15
    WriteBigEndian32(data + 20, ReadBigEndian32(data + 20) << 2);
    header_size = kHeaderSizes[1];
    if (!k1) {
      if (packet.length < kHeaderSizes[2]) {
        RTC_LOG_RATE_LIMITED(LS_WARNING) << "Discarding truncated FlexFEC packet.";
        return false;
      }
      if ((data[24] & kKBit) == 0) {
        RTC_LOG_RATE_LIMITED(LS_WARNING) << "Discarding FlexFEC packet with malformed header.";
        return false;
      }
      data[23] |= (data[24] >> 5) & 0x03;  // mask bits 46-47
      WriteBigEndian64(data + 24, ReadBigEndian64(data + 24) << 3);
      header_size = kHeaderSizes[2];
    }
  }

  fec_packet->protected_ssrc = ReadBigEndian32(data + 12);
  fec_packet->seq_num_base = ReadBigEndian16(data + 16);
  fec_packet->packet_mask_offset = kPacketMaskOffset;
  fec_packet->packet_mask_size = header_size - kPacketMaskOffset;
  fec_packet->fec_header_size = header_size;
  fec_packet->protection_length = packet.length - header_size;
  return true;
}

FlexfecHeaderWriter::FlexfecHeaderWriter()
    : FecHeaderWriter(kMaxMediaPackets, kMaxFecPackets, kHeaderSizes[2]) {}
FlexfecHeaderWriter::~FlexfecHeaderWriter() = default;

size_t FlexfecHeaderWriter::MinPacketMaskSize(const uint8_t* packet_mask,
                                              size_t packet_mask_size) const {
  if (packet_mask_size <= 2) return (packet_mask[1] & 0x01) ? 6 : 2;
  return (packet_mask[5] & 0x03) ? 14 : 6;
}

size_t FlexfecHeaderWriter::FecHeaderSize(size_t packet_mask_size) const {
  if (packet_mask_size <= 2) return kHeaderSizes[0];
  if (packet_mask_size <= 6) return kHeaderSizes[1];
  return kHeaderSizes[2];
}

void FlexfecHeaderWriter::FinalizeFecHeader(uint32_t media_ssrc, uint16_t seq_num_base,
                                            const uint8_t* packet_mask, size_t packet_mask_size,
                                            ForwardErrorCorrection::Packet* fec_packet) const {
  uint8_t* data = fec_packet->data;
  data[0] &= 0x3F;  // R and F
  data[8] = 1;      // SSRCCount
  data[9] = data[10] = data[11] = 0;
  WriteBigEndian32(data + 12, media_ssrc);
  WriteBigEndian16(data + 16, seq_num_base);

  const uint16_t first_bits = ReadBigEndian16(packet_mask);
  const bool bit15 = (first_bits & 0x0001) != 0;
  WriteBigEndian16(data + 18, static_cast<uint16_t>(first_bits >> 1));
  if (packet_mask_size <= 2) {
    if (!bit15) {
      data[18] |= kKBit;
    } else {
      WriteBigEndian32(data + 20, 0);
      data[20] = kKBit | 0x40;
    }
    return;
  }
  WriteBigEndian32(data + 20, ReadBigEndian32(packet_mask + 2) >> 2);
  if (bit15) data[20] |= 0x40;
  const bool bit46 = (packet_mask[5] & 0x02) != 0;
  const bool bit47 = (packet_mask[5] & 0x01) != 0;
  if (!bit46 && !bit47) {
    data[20] |= kKBit;
  } else {
    WriteBigEndian64(data + 24, 0);
    data[24] = static_cast<uint8_t>(kKBit | (bit46 ? 0x40 : 0) | (bit47 ? 0x20 : 0));
  }
}

}  // namespace webrtc
