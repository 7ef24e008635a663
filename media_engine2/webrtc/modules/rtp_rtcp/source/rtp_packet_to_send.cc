#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace webrtc {

RtpPacketToSend::RtpPacketToSend(const RtpHeaderExtensionMap& extensions) : RtpPacket(extensions) {}
RtpPacketToSend::RtpPacketToSend(const RtpHeaderExtensionMap& extensions, size_t capacity)
    : RtpPacket(extensions, capacity) {}
RtpPacketToSend::RtpPacketToSend(const RtpPacketToSend&) = default;
RtpPacketToSend::RtpPacketToSend(RtpPacketToSend&&) noexcept = default;
RtpPacketToSend& RtpPacketToSend::operator=(const RtpPacketToSend&) = default;
RtpPacketToSend& RtpPacketToSend::operator=(RtpPacketToSend&&) noexcept = default;
RtpPacketToSend::~RtpPacketToSend() = default;

void RtpPacketToSend::Reset(const RtpHeaderExtensionMap& extensions) {
  // Cleared first: no element is left for the new map to keep.
  Clear();
  SetExtensionMap(extensions);
  capture_time_ms_ = 0;
  frame_type_ = 0;
  packet_index_ = 0;
  packets_in_frame_ = 0;
  frame_id_ = 0;
  fec_packet_count_ = 0;
  protection_kind_ = 0;
  application_data_.clear();
  capture_time_with_offset_ms_ = 0;
  header_time_1_ms_ = 0;
  header_time_2_ms_ = 0;
  packetized_wall_ms_ = 0;
  sent_wall_ms_ = 0;
  audio_mark_ = 0;
  video_header_byte_1_ = 0;
  video_header_byte_2_ = 0;
}

}  // namespace webrtc
