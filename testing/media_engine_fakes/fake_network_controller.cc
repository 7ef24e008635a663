#include "testing/media_engine_fakes/fake_network_controller.h"

namespace qovix {
namespace testing {

using webrtc::NetworkControlUpdate;

NetworkControlUpdate FakeNetworkController::OnNetworkAvailability(webrtc::NetworkAvailability msg) {
  Record("OnNetworkAvailability", msg.at_time, msg.network_available);
  return update;
}

NetworkControlUpdate FakeNetworkController::OnNetworkRouteChange(webrtc::NetworkRouteChange msg) {
  Record("OnNetworkRouteChange", msg.at_time);
  last_constraints = msg.constraints;
  return update;
}

NetworkControlUpdate FakeNetworkController::OnProcessInterval(webrtc::ProcessInterval msg) {
  Record("OnProcessInterval", msg.at_time);
  return update;
}

NetworkControlUpdate FakeNetworkController::OnRemoteBitrateReport(webrtc::RemoteBitrateReport msg) {
  Record("OnRemoteBitrateReport", msg.receive_time, msg.bandwidth);
  return update;
}

NetworkControlUpdate FakeNetworkController::OnRoundTripTimeUpdate(webrtc::RoundTripTimeUpdate msg) {
  Record("OnRoundTripTimeUpdate", msg.receive_time, msg.round_trip_time, msg.smoothed);
  return update;
}

NetworkControlUpdate FakeNetworkController::OnSentPacket(webrtc::SentPacket msg) {
  Record("OnSentPacket", msg.send_time, msg.size, msg.sequence_number);
  last_sent_packet = msg;
  return update;
}

NetworkControlUpdate FakeNetworkController::OnStreamsConfig(webrtc::StreamsConfig msg) {
  Record("OnStreamsConfig", msg.at_time);
  last_streams_config = msg;
  return update;
}

NetworkControlUpdate FakeNetworkController::OnTargetRateConstraints(
    webrtc::TargetRateConstraints msg) {
  Record("OnTargetRateConstraints", msg.at_time);
  last_constraints = msg;
  return update;
}

NetworkControlUpdate FakeNetworkController::OnTransportLossReport(webrtc::TransportLossReport msg) {
  Record("OnTransportLossReport", msg.receive_time, msg.packets_lost_delta,
         msg.packets_received_delta);
  last_loss_report = msg;
  return update;
}

NetworkControlUpdate FakeNetworkController::OnTransportPacketsFeedback(
    webrtc::TransportPacketsFeedback msg) {
  Record("OnTransportPacketsFeedback", msg.feedback_time, msg.packet_feedbacks.size());
  last_feedback = std::move(msg);
  return update;
}

NetworkControlUpdate FakeNetworkController::OnExternalEstimate(int64_t rate_bps, float loss_ratio,
                                                               int32_t rtt_ms) {
  Record("OnExternalEstimate", rate_bps, loss_ratio, rtt_ms);
  return update;
}

std::unique_ptr<webrtc::NetworkControllerInterface> FakeNetworkControllerFactory::Create(
    webrtc::NetworkControllerConfig config) {
  Record("Create", config.starting_bandwidth);
  configs.push_back(config);
  auto controller = std::make_unique<FakeNetworkController>(update);
  last_created = controller.get();
  return controller;
}

}  // namespace testing
}  // namespace qovix
