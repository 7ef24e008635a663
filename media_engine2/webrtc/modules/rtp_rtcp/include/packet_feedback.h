#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_PACKET_FEEDBACK_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_PACKET_FEEDBACK_H_

// What transport-wide feedback says about one sent packet, on the local
// clock, and the observers that want each feedback's packets.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

struct PacketFeedback {
  static constexpr int64_t kNotReceived = -1;
  static constexpr int64_t kNoSendTime = -1;

  PacketFeedback() = default;
  PacketFeedback(int64_t creation_time_ms, uint16_t sequence_number, uint32_t payload_size,
                 uint16_t local_net_id, uint16_t remote_net_id, const PacedPacketInfo& pacing_info)
      : creation_time_ms(creation_time_ms),
        sequence_number(sequence_number),
        payload_size(payload_size),
        local_net_id(local_net_id),
        remote_net_id(remote_net_id),
        pacing_info(pacing_info) {}

  int64_t creation_time_ms = -1;
  int64_t arrival_time_ms = kNotReceived;  // local clock
  int64_t send_time_ms = kNoSendTime;
  uint16_t sequence_number = 0;      // transport-wide
  int64_t long_sequence_number = 0;  // unwrapped
  uint32_t payload_size = 0;
  uint16_t local_net_id = 0;
  uint16_t remote_net_id = 0;
  PacedPacketInfo pacing_info;
};

// Told of every packet added to the send history and of every feedback's
// packets. Called from the adding and the RTCP receive threads.
class PacketFeedbackObserver {
 public:
  virtual ~PacketFeedbackObserver() = default;
  virtual void OnPacketAdded(uint32_t ssrc, uint16_t sequence_number) = 0;
  virtual void OnPacketFeedbackVector(
      const std::vector<PacketFeedback>& packet_feedback_vector) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_PACKET_FEEDBACK_H_
