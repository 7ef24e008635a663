#include "media_engine2/webrtc/modules/rtp_rtcp/source/ulpfec_header_reader_writer.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"

namespace webrtc {
namespace {

constexpr size_t kMaxMediaPackets = 48;
constexpr size_t kMaxFecPackets = 48;
constexpr size_t kHeaderSizeLBitClear = 14;
constexpr size_t kHeaderSizeLBitSet = 18;
constexpr size_t kPacketMaskOffset = 12;
constexpr uint8_t kLBit = 0x40;

}  // namespace

UlpfecHeaderReader::UlpfecHeaderReader() : FecHeaderReader(kMaxMediaPackets, kMaxFecPackets) {}
UlpfecHeaderReader::~UlpfecHeaderReader() = default;

bool UlpfecHeaderReader::ReadFecHeader(
    ForwardErrorCorrection::ReceivedFecPacket* fec_packet) const {
  ForwardErrorCorrection::Packet& packet = *fec_packet->pkt;
  const bool l_bit = packet.length > 0 && (packet.data[0] & kLBit) != 0;
  const size_t header_size = l_bit ? kHeaderSizeLBitSet : kHeaderSizeLBitClear;
  if (packet.length < header_size) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Discarding truncated ULPFEC packet.";
    return false;
  }
  fec_packet->fec_header_size = header_size;
  fec_packet->packet_mask_size = l_bit ? 6 : 2;
  fec_packet->protected_ssrc = fec_packet->ssrc;  // ULPFEC rides in the protected stream
  fec_packet->seq_num_base = ReadBigEndian16(packet.data + 2);
  fec_packet->packet_mask_offset = kPacketMaskOffset;
  fec_packet->protection_length = ReadBigEndian16(packet.data + 10);
  // The engine expects the length recovery in bytes 2-3.
  memcpy(packet.data + 2, packet.data + 8, 2);
  return true;
}

UlpfecHeaderWriter::UlpfecHeaderWriter()
    : FecHeaderWriter(kMaxMediaPackets, kMaxFecPackets, kHeaderSizeLBitSet) {}
UlpfecHeaderWriter::~UlpfecHeaderWriter() = default;

size_t UlpfecHeaderWriter::MinPacketMaskSize(const uint8_t* /*packet_mask*/,
                                             size_t packet_mask_size) const {
  return packet_mask_size;
}

size_t UlpfecHeaderWriter::FecHeaderSize(size_t packet_mask_size) const {
  return packet_mask_size <= 2 ? kHeaderSizeLBitClear : kHeaderSizeLBitSet;
}

void UlpfecHeaderWriter::FinalizeFecHeader(uint32_t /*media_ssrc*/, uint16_t seq_num_base,
                                           const uint8_t* packet_mask, size_t packet_mask_size,
                                           ForwardErrorCorrection::Packet* fec_packet) const {
  uint8_t* data = fec_packet->data;
  data[0] &= 0x3F;  // E and L
  if (packet_mask_size == 6) data[0] |= kLBit;
  memcpy(data + 8, data + 2, 2);  // length recovery
  WriteBigEndian16(data + 2, seq_num_base);
  const size_t header_size = FecHeaderSize(packet_mask_size);
  WriteBigEndian16(data + 10, static_cast<uint16_t>(fec_packet->length - header_size));
  memcpy(data + kPacketMaskOffset, packet_mask, packet_mask_size);
}

}  // namespace webrtc
