#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FLEXFEC_RECEIVER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FLEXFEC_RECEIVER_H_

// Takes the packets of a FlexFEC stream and of the one media stream it
// protects, and hands every media packet it rebuilds from parity to a
// recovered-packet receiver. Packets that arrived normally are not handed on.
//
// Used from one sequence (the call layer's packet delivery); may be
// constructed on another.

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_defines.h"

namespace webrtc {

class Clock;

class FlexfecReceiver {
 public:
  // `recovered_packet_receiver` and `clock` are not owned and outlive the
  // receiver; without a clock it uses the real-time one.
  FlexfecReceiver(uint32_t ssrc, uint32_t protected_media_ssrc,
                  RecoveredPacketReceiver* recovered_packet_receiver, Clock* clock = nullptr);
  ~FlexfecReceiver();
  FlexfecReceiver(const FlexfecReceiver&) = delete;
  FlexfecReceiver& operator=(const FlexfecReceiver&) = delete;

  void OnRtpPacket(const RtpPacketReceived& packet);
  FecPacketCounter GetPacketCounter() const { return packet_counter_; }

 private:
  bool AddReceivedPacket(const RtpPacketReceived& packet,
                         ForwardErrorCorrection::ReceivedPacket* received);
  void ProcessReceivedPacket(const ForwardErrorCorrection::ReceivedPacket& received);

  const uint32_t ssrc_;
  const uint32_t protected_media_ssrc_;
  std::unique_ptr<ForwardErrorCorrection> erasure_code_;
  ForwardErrorCorrection::RecoveredPacketList recovered_packets_;
  RecoveredPacketReceiver* const recovered_packet_receiver_;
  Clock* const clock_;
  int64_t last_recovered_packet_ms_ = -1;
  FecPacketCounter packet_counter_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_FLEXFEC_RECEIVER_H_
