#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_PACKET_ROUTING_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_PACKET_ROUTING_H_

// Readers of the bytes a connection receives for video: the media packet
// the relay hands over (an RTP packet with the relay's header fields, read
// in engine_adapter/base/video_packet_header.h), the server's report
// packets, and compound RTCP. Every reader checks lengths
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
#include "sek_sdk/src/engine_adapter/base/video_packet_header.h"

namespace qovix {
namespace rtc {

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
