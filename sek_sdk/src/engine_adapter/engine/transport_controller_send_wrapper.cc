#include "sek_sdk/src/engine_adapter/engine/transport_controller_send_wrapper.h"

#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace qovix {
namespace rtc {

namespace {

webrtc::BitrateConstraints constraintsOf(const webrtc::Call::Config& config) {
  webrtc::BitrateConstraints constraints;
  constraints.min_bitrate_bps = config.min_bitrate_bps;
  constraints.start_bitrate_bps = config.start_bitrate_bps;
  constraints.max_bitrate_bps = config.max_bitrate_bps;
  return constraints;
}

}  // namespace

TransportControllerSendWrapper::TransportControllerSendWrapper(
    webrtc::Clock* clock, webrtc::RtcEventLog* event_log, webrtc::NetworkControllerFactory* factory,
    const webrtc::Call::Config& config)
    : webrtc::RtpTransportControllerSend(clock != nullptr ? clock : webrtc::RealTimeClock(),
                                         event_log, factory, constraintsOf(config)),
      event_log_(event_log),
      factory_(factory),
      min_bitrate_bps_(config.min_bitrate_bps),
      start_bitrate_bps_(config.start_bitrate_bps),
      max_bitrate_bps_(config.max_bitrate_bps) {}

// The controller's queue may call into this object (as its network
// observer) until it is stopped, so it stops before anything is torn down.
TransportControllerSendWrapper::~TransportControllerSendWrapper() { Stop(); }

void TransportControllerSendWrapper::SetNetworkAvailable(bool available) {
  {
    commons::MutexLock lock(&mutex_);
    network_available_ = available;
  }
  webrtc::RtpTransportControllerSend::SetNetworkAvailable(available);
}

bool TransportControllerSendWrapper::networkAvailable() const {
  commons::MutexLock lock(&mutex_);
  return network_available_;
}

}  // namespace rtc
}  // namespace qovix
