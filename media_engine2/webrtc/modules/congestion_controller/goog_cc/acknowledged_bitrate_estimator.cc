#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/acknowledged_bitrate_estimator.h"

#include <utility>

namespace webrtc {

AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator()
    : AcknowledgedBitrateEstimator(std::make_unique<BitrateEstimator>()) {}

AcknowledgedBitrateEstimator::AcknowledgedBitrateEstimator(
    std::unique_ptr<BitrateEstimator> bitrate_estimator)
    : bitrate_estimator_(std::move(bitrate_estimator)) {}

AcknowledgedBitrateEstimator::~AcknowledgedBitrateEstimator() = default;

void AcknowledgedBitrateEstimator::IncomingPacketFeedbackVector(
    const std::vector<PacketFeedback>& packet_feedback_vector) {
  for (const PacketFeedback& packet : packet_feedback_vector) {
    if (packet.send_time_ms == PacketFeedback::kNoSendTime) continue;
    if (alr_ended_time_ms_ && packet.send_time_ms > *alr_ended_time_ms_) {
      bitrate_estimator_->ExpectFastRateChange();
      alr_ended_time_ms_.reset();
    }
    bitrate_estimator_->Update(packet.arrival_time_ms, static_cast<int>(packet.payload_size));
  }
}

absl::optional<uint32_t> AcknowledgedBitrateEstimator::bitrate_bps() const {
  return bitrate_estimator_->bitrate_bps();
}

void AcknowledgedBitrateEstimator::SetAlrEndedTimeMs(int64_t alr_ended_time_ms) {
  alr_ended_time_ms_ = alr_ended_time_ms;
}

}  // namespace webrtc
