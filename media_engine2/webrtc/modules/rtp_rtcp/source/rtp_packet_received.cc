#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"

#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"

namespace webrtc {

RtpPacketReceived::RtpPacketReceived() = default;
RtpPacketReceived::RtpPacketReceived(const RtpHeaderExtensionMap& extensions)
    : RtpPacket(extensions) {}
RtpPacketReceived::RtpPacketReceived(const RtpPacketReceived&) = default;
RtpPacketReceived::RtpPacketReceived(RtpPacketReceived&&) noexcept = default;
RtpPacketReceived& RtpPacketReceived::operator=(const RtpPacketReceived&) = default;
RtpPacketReceived& RtpPacketReceived::operator=(RtpPacketReceived&&) noexcept = default;
RtpPacketReceived::~RtpPacketReceived() = default;

void RtpPacketReceived::GetHeader(RTPHeader* header) const {
  header->marker_bit = Marker();
  header->payload_type = PayloadType();
  header->sequence_number = SequenceNumber();
  header->timestamp = Timestamp();
  header->ssrc = Ssrc();
  const std::vector<uint32_t> csrcs = Csrcs();
  header->num_csrcs = static_cast<uint8_t>(csrcs.size());
  for (size_t i = 0; i < csrcs.size() && i < RTPHeader::kMaxCsrcs; ++i) {
    header->csrcs[i] = csrcs[i];
  }
  header->padding_length = padding_size();
  header->header_length = headers_size();
  header->payload_type_frequency = payload_type_frequency();

  ReceivedExtensionValues& ext = header->extension;
  ext.has_transmission_time_offset =
      GetExtension<TransmissionTimeOffset>(&ext.transmission_time_offset);
  ext.has_absolute_send_time = GetExtension<AbsoluteSendTime>(&ext.absolute_send_time);
  ext.has_transport_sequence_number =
      GetExtension<TransportSequenceNumber>(&ext.transport_sequence_number);
  ext.has_audio_level = GetExtension<AudioLevelIndication>(&ext.voice_activity, &ext.audio_level);
  ext.has_video_rotation = GetExtension<VideoOrientation>(&ext.video_rotation);
  ext.has_video_content_type = GetExtension<VideoContentTypeExtension>(&ext.video_content_type);
  ext.has_video_timing = GetExtension<VideoTimingExtension>(&ext.video_timing);
  GetExtension<PlayoutDelayLimits>(&ext.playout_delay);
  GetExtension<RtpStreamId>(&ext.stream_id);
  GetExtension<RepairedRtpStreamId>(&ext.repaired_stream_id);
  GetExtension<MediaId>(&ext.mid);
}

}  // namespace webrtc
