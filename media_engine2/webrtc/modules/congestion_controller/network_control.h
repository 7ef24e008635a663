#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_NETWORK_CONTROL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_NETWORK_CONTROL_H_

// The pluggable rate controller of the send side. The send-side congestion
// controller feeds it every observation of the network as a record and
// applies what it answers; a controller never calls out:
//
//   std::unique_ptr<NetworkControllerInterface> controller = factory->Create(config);
//   NetworkControlUpdate update = controller->OnProcessInterval({now_us});
//   if (update.target_rate) ... announce update.target_rate->target_rate ...
//
// An operation a controller does not use answers the empty update (every
// field absent). All calls of one controller are made on the send-side
// controller's task queue ("rtp_send_controller"), one at a time, so a
// controller needs no lock of its own.
//
// Units are those of network_control_records.h: microseconds, bits per
// second and bytes in int64, kNotSet for infinity / not set. The
// conversions between them are in network_units.h.

#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

// What a factory needs to build a controller.
struct NetworkControllerConfig {
  TargetRateConstraints constraints;
  StreamsConfig stream_based_config;
  // The call's configured start bitrate (bps); kNotSet when none was given.
  int64_t starting_bandwidth = kNotSet;
};

class NetworkControllerInterface {
 public:
  virtual ~NetworkControllerInterface() = default;

  virtual NetworkControlUpdate OnNetworkAvailability(NetworkAvailability msg) = 0;
  virtual NetworkControlUpdate OnNetworkRouteChange(NetworkRouteChange msg) = 0;
  // The periodic tick, every factory->GetProcessInterval().
  virtual NetworkControlUpdate OnProcessInterval(ProcessInterval msg) = 0;
  virtual NetworkControlUpdate OnRemoteBitrateReport(RemoteBitrateReport msg) = 0;
  virtual NetworkControlUpdate OnRoundTripTimeUpdate(RoundTripTimeUpdate msg) = 0;
  virtual NetworkControlUpdate OnSentPacket(SentPacket msg) = 0;
  virtual NetworkControlUpdate OnStreamsConfig(StreamsConfig msg) = 0;
  virtual NetworkControlUpdate OnTargetRateConstraints(TargetRateConstraints msg) = 0;
  virtual NetworkControlUpdate OnTransportLossReport(TransportLossReport msg) = 0;
  virtual NetworkControlUpdate OnTransportPacketsFeedback(TransportPacketsFeedback msg) = 0;
  // An estimate given from outside the media engine (the send-side
  // controller's SetExternalEstimate): rate in bps, loss 0 to 1, RTT in ms.
  virtual NetworkControlUpdate OnExternalEstimate(int64_t rate_bps, float loss_ratio,
                                                  int32_t rtt_ms) = 0;
};

// Makes the controllers of one kind. Concrete factories keep the pointer
// they were built with (the call's event log) and hand it to each controller.
class NetworkControllerFactory {
 public:
  virtual ~NetworkControllerFactory() = default;
  virtual std::unique_ptr<NetworkControllerInterface> Create(NetworkControllerConfig config) = 0;
  // How often (us) the owner must call OnProcessInterval; kNotSet: never.
  virtual int64_t GetProcessInterval() const = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_CONGESTION_CONTROLLER_NETWORK_CONTROL_H_
