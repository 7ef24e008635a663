#include "media_engine2/webrtc/modules/video_coding/packet.h"

namespace webrtc {

namespace {
constexpr VideoPlayoutDelay kNoPlayoutDelay = {-1, -1};
}  // namespace

VCMPacket::VCMPacket() { video_header.playout_delay = kNoPlayoutDelay; }

VCMPacket::VCMPacket(const uint8_t* ptr, size_t size, const VideoRtpHeader& rtp_header)
    : payloadType(rtp_header.header.payload_type),
      timestamp(rtp_header.header.timestamp),
      ntp_time_ms_(rtp_header.ntp_time_ms),
      seqNum(rtp_header.header.sequence_number),
      dataPtr(ptr),
      sizeBytes(size),
      markerBit(rtp_header.header.marker_bit),
      timesNacked(-1),
      frameType(rtp_header.frame_type),
      codec(static_cast<VideoCodecType>(rtp_header.video_header.codec)),
      is_first_packet_in_frame(rtp_header.video_header.is_first_packet_in_frame),
      insertStartCode(codec == kVideoCodecH264 && is_first_packet_in_frame),
      width(rtp_header.video_header.width),
      height(rtp_header.video_header.height),
      video_header(rtp_header.video_header) {
  if (is_first_packet_in_frame && markerBit) {
    completeNALU = kNaluComplete;
  } else if (is_first_packet_in_frame) {
    completeNALU = kNaluStart;
  } else if (markerBit) {
    completeNALU = kNaluEnd;
  } else {
    completeNALU = kNaluIncomplete;
  }
  // Only the first packet of a frame may carry a playout delay.
  if (!is_first_packet_in_frame) video_header.playout_delay = kNoPlayoutDelay;
}

VCMPacket::VCMPacket(const VCMPacket&) = default;
VCMPacket& VCMPacket::operator=(const VCMPacket&) = default;
VCMPacket::~VCMPacket() = default;

}  // namespace webrtc
