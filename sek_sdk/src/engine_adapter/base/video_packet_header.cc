#include "sek_sdk/src/engine_adapter/base/video_packet_header.h"

namespace qovix {
namespace rtc {
namespace {

constexpr size_t kRtpHeaderSize = 12;

uint32_t readBig32(const std::string& bytes, size_t at) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

uint16_t readBig16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(bytes[at]) << 8) |
                               static_cast<uint8_t>(bytes[at + 1]));
}

}  // namespace

bool isRoutedPayloadType(uint8_t payload_type) {
  switch (payload_type) {
    case 44:
    case 45:
    case 47:
    case 100:
    case 107:
    case 109:
    case 117:
    case 124:
    case 126:
    case 127:
      return true;
    default:
      return false;
  }
}

bool isRedundancyPayloadType(uint8_t payload_type) {
  return payload_type == 44 || payload_type == 45 || payload_type == 47 || payload_type == 117;
}

bool payloadTypesAgree(uint8_t packet_type, uint8_t track_type) {
  switch (packet_type) {
    case 44:
      return track_type == 107 || track_type == 126 || track_type == 127;
    case 45:
      return track_type == 107;
    case 47:
      return track_type == 109;
    case 117:
    case 126:
      return true;
    default:
      return packet_type == track_type;
  }
}

int deliveryKindOf(uint8_t kind) {
  if (kind == 0) return 3;
  if (kind == 1) return 4;
  return 0;
}

int readVideoRtpHeader(const std::string& rtp, uint8_t* payload_type, uint32_t* ssrc) {
  if (rtp.size() < kRtpHeaderSize) return kVideoPacketShort;
  const auto first = static_cast<uint8_t>(rtp[0]);
  if ((first & 0xC0) != 0x80) return kVideoPacketInvalid;
  uint8_t type = static_cast<uint8_t>(rtp[1]) & 0x7F;
  *payload_type = type;
  if (type == kWrappedPayloadType) {
    // The real type is the first payload byte: skip the CSRCs and any
    // header extension, and insist that the byte is there.
    size_t offset = kRtpHeaderSize + 4u * (first & 0x0F);
    if ((first & 0x10) != 0) {
      if (rtp.size() < offset + 4) return kVideoPacketInvalid;
      offset += 4 + 4u * readBig16(rtp, offset + 2);
    }
    if (rtp.size() <= offset) return kVideoPacketRefusedType;
    type = static_cast<uint8_t>(rtp[offset]);
  }
  *payload_type = type;
  if (!isRoutedPayloadType(type)) return kVideoPacketRefusedType;
  *ssrc = readBig32(rtp, 8);
  return kVideoPacketOk;
}

int parseVideoPacketHeader(const ReceivedVideoPacket& packet, VideoPacketInfo* info) {
  const int read = readVideoRtpHeader(packet.payload, &info->payloadType, &info->ssrc);
  if (read != kVideoPacketOk) return read;
  info->trackId = 0;
  info->genericFormat = packet.version < 10;
  info->streamType = packet.streamType;
  info->uid = packet.uid;
  info->codecType = packet.codecType;
  info->extensionValue = static_cast<int32_t>((packet.extension >> 8) & 0xFF);
  info->extensionLayer = static_cast<int32_t>((packet.extension >> 3) & 0x07);
  info->flag6 = (packet.flags & 0x40) != 0;
  return kVideoPacketOk;
}

}  // namespace rtc
}  // namespace qovix
