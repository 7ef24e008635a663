#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_PACKET_ROUTING_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_PACKET_ROUTING_H_

// Readers of the bytes a connection receives for video: the media packet
// the relay hands over (an RTP packet with the relay's header fields), the
// server's report packets, and compound RTCP. Every reader checks lengths
// before it reads and answers a failure for anything short or malformed;
// the video stream manager drops what they refuse.
//
//   VideoPacketInfo info;
//   if (parseVideoPacketHeader(packet, &info) != kVideoPacketOk) drop();
//
// Pure functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/video/major_stream_bandwidth_guard.h"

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
  uint8_t headerByte = 0;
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
bool isRoutedPayloadType(uint8_t payload_type);
// Redundancy payloads never create a track of their own.
bool isRedundancyPayloadType(uint8_t payload_type);
// Whether a packet of `packet_type` belongs to a track made for
// `track_type`.
bool payloadTypesAgree(uint8_t packet_type, uint8_t track_type);
// The delivery kind of the network source for a packet kind.
int deliveryKindOf(uint8_t kind);

// Report type 4: media feedback for the sender.
struct MediaFeedbackReport {
  uint16_t value = 0;
  std::string data;
};
// 0, or -1 when the report is shorter than its 5-byte head or its length
// field names more bytes than it holds.
int readMediaFeedbackReport(const std::string& bytes, MediaFeedbackReport* report);

// One entry of a receiver's bandwidth report: its kind, a 16-bit value and
// two bytes.
struct VideoFeedbackEntry {
  int32_t kind = 0;
  uint16_t value = 0;
  uint8_t bytes[2] = {0, 0};
};

// A receiver's bandwidth report on the local video, as the call context
// hands it to the local user.
struct VideoFeedbackReport {
  uint16_t count = 0;
  uint16_t lossQ15 = 0;  // loss fraction x 2^15
  uint16_t total = 0;
  uint16_t cSample = 0;
  uint16_t peak = 0;
  uint16_t delayMs = 0;
  uint16_t duration = 0;
  uint16_t aSample = 0;
  uint16_t bSample = 0;
  std::vector<VideoFeedbackEntry> entries;
};

// The record the major stream's bandwidth guard takes: counts and samples as
// they are, the loss as a fraction held within 0-1, state 1 from the first
// byte of the last entry of kind 1 and state 2 from the first byte of the
// last entry of kind 2 or 3 (0 when the report has no such entry).
webrtc::BandwidthFeedbackRecord bandwidthFeedbackOf(const VideoFeedbackReport& report);

// Splits compound RTCP into buffers of whole RTCP packets, none longer than
// `max_length`. Empty when the bytes are not well-formed RTCP (a length
// field past the end, a version other than 2) or a single packet is longer
// than `max_length`.
std::vector<std::string> rebuildCompoundRtcp(const std::string& bytes, size_t max_length);

// A picture loss indication (payload-specific feedback 206, format 1).
std::string buildPictureLossIndication(uint32_t sender_ssrc, uint32_t media_ssrc);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_PACKET_ROUTING_H_
