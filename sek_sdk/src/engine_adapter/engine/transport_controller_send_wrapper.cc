#include "sek_sdk/src/engine_adapter/engine/transport_controller_send_wrapper.h"

namespace qovix {
namespace rtc {

TransportControllerSendWrapper::TransportControllerSendWrapper(
    webrtc::Clock* clock, webrtc::RtcEventLog* event_log, webrtc::NetworkControllerFactory* factory,
    const webrtc::Call::Config& config)
    : clock_(clock),
      event_log_(event_log),
      factory_(factory),
      min_bitrate_bps_(config.min_bitrate_bps),
      start_bitrate_bps_(config.start_bitrate_bps),
      max_bitrate_bps_(config.max_bitrate_bps) {
  (void)clock_;
}

TransportControllerSendWrapper::~TransportControllerSendWrapper() = default;

void TransportControllerSendWrapper::SetTargetRateObserver(TargetRateObserver* observer) {
  commons::MutexLock lock(&mutex_);
  observer_ = observer;
}

void TransportControllerSendWrapper::SetNetworkAvailable(bool available) {
  commons::MutexLock lock(&mutex_);
  network_available_ = available;
}

void TransportControllerSendWrapper::SetSendBitrateLimits(int32_t /*min_send_bitrate_bps*/,
                                                          int32_t /*max_padding_bitrate_bps*/,
                                                          int32_t /*total_bitrate_bps*/) {}

void TransportControllerSendWrapper::SetPacketFeedbackAvailable(bool /*available*/) {}

int64_t TransportControllerSendWrapper::FirstPacketTimeMs() const {
  commons::MutexLock lock(&mutex_);
  return first_packet_ms_;
}

void TransportControllerSendWrapper::HandleSentPacket(int64_t /*packet_id*/, int64_t send_time_ms) {
  commons::MutexLock lock(&mutex_);
  if (first_packet_ms_ < 0) first_packet_ms_ = send_time_ms;
}

void TransportControllerSendWrapper::NotifySequenceSent(int32_t /*sequence_number*/) {}

void TransportControllerSendWrapper::RegisterPacketFeedbackObserver(
    webrtc::PacketFeedbackObserver* observer) {
  commons::MutexLock lock(&mutex_);
  feedback_observer_ = observer;
}

void TransportControllerSendWrapper::DeRegisterPacketFeedbackObserver(
    webrtc::PacketFeedbackObserver* observer) {
  commons::MutexLock lock(&mutex_);
  if (feedback_observer_ == observer) feedback_observer_ = nullptr;
}

void TransportControllerSendWrapper::EnablePeriodicAlrProbing(bool /*enable*/) {}

void TransportControllerSendWrapper::SetAllocatedBitrateWithoutFeedback(uint32_t bitrate_bps) {
  commons::MutexLock lock(&mutex_);
  allocated_without_feedback_bps_ = bitrate_bps;
}

void TransportControllerSendWrapper::OnReceiveBitrateChanged(const std::vector<uint32_t>& /*ssrcs*/,
                                                             uint32_t /*bitrate_bps*/) {}

bool TransportControllerSendWrapper::SendTransportFeedback(
    webrtc::rtcp::TransportFeedback* /*packet*/) {
  return false;
}

bool TransportControllerSendWrapper::networkAvailable() const {
  commons::MutexLock lock(&mutex_);
  return network_available_;
}

}  // namespace rtc
}  // namespace qovix
