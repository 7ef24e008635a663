#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_VIDEO_PACKET_HEADER_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_VIDEO_PACKET_HEADER_H_

// The reading of a received video packet's RTP header (payload type, the
// wrapped type behind 116, SSRC) and the relay's fields beside it, which
// route the packet to its user's stream. It checks lengths before it reads
// and answers a failure for anything short or malformed.
//
//   VideoPacketInfo info;
//   if (parseVideoPacketHeader(packet, &info) != kVideoPacketOk) drop();
//
// Pure functions; any thread.

#include <cstdint>
#include <string>

namespace qovix {
namespace rtc {

// A video packet as the connection's media-relay client receives it.
struct ReceivedVideoPacket {
  uint32_t uid = 0;
  int64_t syncStamp = 0;
  // The RTP packet.
  std::string payload;
  // The frame descriptor that goes to the call: the sender's frame number,
  // the frame's packet count (its frame-FEC group size) and the packet's
  // index in the frame.
  uint32_t headerWord = 0;
  // 0 gives delivery kind 3, 1 gives 4, anything else 0.
  uint8_t kind = 0;
  uint8_t streamType = 0;
  uint16_t headerShort = 0;
  // The packet's index in its frame, all 16 bits of the record's: every
  // packet's index places it in its frame, and a frame may pass 256 packets.
  uint16_t headerByte = 0;
  uint8_t codecType = 0;
  uint8_t flags = 0;
  uint8_t version = 0;
  // Bits 3 to 5: the protection mode (2: frame FEC); second byte: the
  // frame-FEC group's parity count.
  uint32_t extension = 0;
};

// What the manager routes a packet by.
struct VideoPacketInfo {
  uint32_t uid = 0;
  std::string userId;
  uint32_t ssrc = 0;
  uint32_t trackId = 0;
  uint8_t payloadType = 0;
  int32_t codecType = 1;
  bool genericFormat = false;
  int32_t streamType = 0;
  int32_t extensionLayer = 0;
  int32_t extensionValue = 0;
  bool flag6 = false;
};

// Answers of parseVideoPacketHeader.
constexpr int kVideoPacketOk = 0;
// Shorter than an RTP header; dropped without a log.
constexpr int kVideoPacketShort = -1;
// Not RTP version 2, or a header that runs past the packet.
constexpr int kVideoPacketInvalid = -2;
// A payload type the manager does not route (also 116 without its byte).
constexpr int kVideoPacketRefusedType = -3;

// The RTP payload type 116 carries the real payload type in its first
// payload byte.
constexpr uint8_t kWrappedPayloadType = 116;

// Fills `info` from `packet` (the user id is left to the caller).
int parseVideoPacketHeader(const ReceivedVideoPacket& packet, VideoPacketInfo* info);
// The RTP part of it alone: the routed payload type (the wrapped one behind
// 116) and the SSRC of the bytes `rtp`, with the same answers. The payload
// type is set as far as it was read, as parseVideoPacketHeader sets it.
int readVideoRtpHeader(const std::string& rtp, uint8_t* payload_type, uint32_t* ssrc);
bool isRoutedPayloadType(uint8_t payload_type);
// Redundancy payloads never create a track of their own.
bool isRedundancyPayloadType(uint8_t payload_type);
// Whether a packet of `packet_type` belongs to a track made for
// `track_type`.
bool payloadTypesAgree(uint8_t packet_type, uint8_t track_type);
// The delivery kind of the network source for a packet kind.
int deliveryKindOf(uint8_t kind);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_VIDEO_PACKET_HEADER_H_
