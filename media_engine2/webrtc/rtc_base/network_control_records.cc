#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

TransportPacketsFeedback::TransportPacketsFeedback() = default;
TransportPacketsFeedback::TransportPacketsFeedback(const TransportPacketsFeedback&) = default;
TransportPacketsFeedback& TransportPacketsFeedback::operator=(const TransportPacketsFeedback&) =
    default;
TransportPacketsFeedback::~TransportPacketsFeedback() = default;

std::vector<PacketResult> TransportPacketsFeedback::ReceivedResults() const {
  std::vector<PacketResult> received;
  for (const PacketResult& result : packet_feedbacks) {
    if (result.receive_time != kNotSet && result.sent_packet.has_value()) {
      received.push_back(result);
    }
  }
  return received;
}

NetworkControlUpdate::NetworkControlUpdate() = default;
NetworkControlUpdate::NetworkControlUpdate(const NetworkControlUpdate&) = default;
NetworkControlUpdate& NetworkControlUpdate::operator=(const NetworkControlUpdate&) = default;
NetworkControlUpdate::~NetworkControlUpdate() = default;

}  // namespace webrtc
