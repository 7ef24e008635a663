#include "media_engine2/webrtc/call/rtx_receive_stream.h"

#include <cstring>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/receive_statistics.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

RtxReceiveStream::RtxReceiveStream(RtpPacketSinkInterface* media_sink,
                                   std::map<int, int> associated_payload_types, uint32_t media_ssrc,
                                   ReceiveStatistics* rtp_receive_statistics)
    : media_sink_(media_sink),
      associated_payload_types_(std::move(associated_payload_types)),
      media_ssrc_(media_ssrc),
      rtp_receive_statistics_(rtp_receive_statistics) {
  if (associated_payload_types_.empty()) {
    RTC_LOG(LS_WARNING) << "RtxReceiveStream created with empty payload type mapping.";
  }
}

RtxReceiveStream::~RtxReceiveStream() = default;

void RtxReceiveStream::OnRtpPacket(const RtpPacketReceived& rtx_packet) {
  if (rtp_receive_statistics_ != nullptr) {
    RTPHeader header;
    rtx_packet.GetHeader(&header);
    rtp_receive_statistics_->IncomingPacket(header, rtx_packet.size(), false);
  }
  const auto payload = rtx_packet.payload();
  if (payload.size() < 2) return;

  const auto it = associated_payload_types_.find(rtx_packet.PayloadType());
  if (it == associated_payload_types_.end()) {
    RTC_LOG(LS_VERBOSE) << "Unknown payload type " << static_cast<int>(rtx_packet.PayloadType())
                        << " on rtx ssrc " << rtx_packet.Ssrc();
    return;
  }
  RtpPacketReceived media_packet;
  media_packet.CopyFrom(rtx_packet);
  media_packet.SetSsrc(media_ssrc_);
  media_packet.SetSequenceNumber(ReadBigEndian16(payload.data()));
  media_packet.SetPayloadType(static_cast<uint8_t>(it->second));
  media_packet.set_recovered(true);
  const size_t media_size = payload.size() - 2;
  uint8_t* media_payload = media_packet.AllocatePayload(media_size);
  if (media_payload == nullptr && media_size > 0) return;
  if (media_size > 0) std::memcpy(media_payload, payload.data() + 2, media_size);
  media_sink_->OnRtpPacket(media_packet);
}

}  // namespace webrtc
