#ifndef TESTING_MEDIA_ENGINE_FAKES_FAKE_NETWORK_CONTROLLER_H_
#define TESTING_MEDIA_ENGINE_FAKES_FAKE_NETWORK_CONTROLLER_H_

// A scripted network controller and its factory, for tests of the send-side
// congestion controller and the transport controller:
//
//   FakeNetworkControllerFactory factory;
//   factory.update.target_rate = webrtc::TargetTransferRate();  // every answer
//   ... the code under test calls factory.Create(config) ...
//   EXPECT_EQ(factory.last_created->Count("OnSentPacket"), 1);
//
// Every operation is journalled with its leading time (or key values) and
// answers a copy of `update`; the last record of each input is kept.
// Thread: the controller's task queue, like a real controller.

#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/congestion_controller/network_control.h"
#include "testing/media_engine_fakes/fake_journal.h"

namespace qovix {
namespace testing {

class FakeNetworkController : public webrtc::NetworkControllerInterface, public FakeJournal {
 public:
  explicit FakeNetworkController(webrtc::NetworkControlUpdate update = {})
      : update(std::move(update)) {}

  webrtc::NetworkControlUpdate OnNetworkAvailability(webrtc::NetworkAvailability msg) override;
  webrtc::NetworkControlUpdate OnNetworkRouteChange(webrtc::NetworkRouteChange msg) override;
  webrtc::NetworkControlUpdate OnProcessInterval(webrtc::ProcessInterval msg) override;
  webrtc::NetworkControlUpdate OnRemoteBitrateReport(webrtc::RemoteBitrateReport msg) override;
  webrtc::NetworkControlUpdate OnRoundTripTimeUpdate(webrtc::RoundTripTimeUpdate msg) override;
  webrtc::NetworkControlUpdate OnSentPacket(webrtc::SentPacket msg) override;
  webrtc::NetworkControlUpdate OnStreamsConfig(webrtc::StreamsConfig msg) override;
  webrtc::NetworkControlUpdate OnTargetRateConstraints(webrtc::TargetRateConstraints msg) override;
  webrtc::NetworkControlUpdate OnTransportLossReport(webrtc::TransportLossReport msg) override;
  webrtc::NetworkControlUpdate OnTransportPacketsFeedback(
      webrtc::TransportPacketsFeedback msg) override;
  webrtc::NetworkControlUpdate OnExternalEstimate(int64_t rate_bps, float loss_ratio,
                                                  int32_t rtt_ms) override;

  webrtc::NetworkControlUpdate update;  // answered by every operation
  webrtc::SentPacket last_sent_packet;
  webrtc::StreamsConfig last_streams_config;
  webrtc::TargetRateConstraints last_constraints;
  webrtc::TransportPacketsFeedback last_feedback;
  webrtc::TransportLossReport last_loss_report;
};

class FakeNetworkControllerFactory : public webrtc::NetworkControllerFactory, public FakeJournal {
 public:
  std::unique_ptr<webrtc::NetworkControllerInterface> Create(
      webrtc::NetworkControllerConfig config) override;
  int64_t GetProcessInterval() const override { return process_interval_us; }

  int64_t process_interval_us = 25000;
  webrtc::NetworkControlUpdate update;  // given to every controller created
  std::vector<webrtc::NetworkControllerConfig> configs;
  // The controller made last; owned by whoever called Create, so valid only
  // while that owner keeps it.
  FakeNetworkController* last_created = nullptr;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_MEDIA_ENGINE_FAKES_FAKE_NETWORK_CONTROLLER_H_
