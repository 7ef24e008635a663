#include "media_engine2/webrtc/modules/congestion_controller/receive_side_congestion_controller.h"

#include "media_engine2/webrtc/modules/remote_bitrate_estimator/aimd_rate_control.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"
#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

WrappingBitrateEstimator::WrappingBitrateEstimator(RemoteBitrateObserver* observer, Clock* clock)
    : observer_(observer),
      clock_(clock),
      rbe_(std::make_unique<RemoteBitrateEstimatorSingleStream>(observer_, clock_)),
      min_bitrate_bps_(GetMinBitrateBps()) {}

WrappingBitrateEstimator::~WrappingBitrateEstimator() = default;

void WrappingBitrateEstimator::OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) {
  rtc::ScopedMutexLock lock(&lock_);
  rbe_->OnRttUpdate(avg_rtt_ms, max_rtt_ms);
}

void WrappingBitrateEstimator::IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                                              const ReceivedPacketHeader& header) {
  rtc::ScopedMutexLock lock(&lock_);
  PickEstimatorFromHeader(header);
  rbe_->IncomingPacket(arrival_time_ms, payload_size, header);
}

void WrappingBitrateEstimator::RemoveStream(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&lock_);
  rbe_->RemoveStream(ssrc);
}

bool WrappingBitrateEstimator::LatestEstimate(std::vector<uint32_t>* ssrcs,
                                              uint32_t* bitrate_bps) const {
  rtc::ScopedMutexLock lock(&lock_);
  return rbe_->LatestEstimate(ssrcs, bitrate_bps);
}

void WrappingBitrateEstimator::SetMinBitrate(int min_bitrate_bps) {
  rtc::ScopedMutexLock lock(&lock_);
  rbe_->SetMinBitrate(min_bitrate_bps);
  min_bitrate_bps_ = min_bitrate_bps;
}

void WrappingBitrateEstimator::Process() {
  rtc::ScopedMutexLock lock(&lock_);
  rbe_->Process();
}

int64_t WrappingBitrateEstimator::TimeUntilNextProcess() {
  rtc::ScopedMutexLock lock(&lock_);
  return rbe_->TimeUntilNextProcess();
}

bool WrappingBitrateEstimator::using_absolute_send_time() const {
  rtc::ScopedMutexLock lock(&lock_);
  return using_absolute_send_time_;
}

void WrappingBitrateEstimator::PickEstimatorFromHeader(const ReceivedPacketHeader& header) {
  if (header.extension.has_absolute_send_time) {
    if (!using_absolute_send_time_) {
      RTC_LOG(LS_INFO) << "WrappingBitrateEstimator: Switching to absolute send time RBE.";
      using_absolute_send_time_ = true;
      PickEstimator();
    }
    packets_since_absolute_send_time_ = 0;
  } else if (using_absolute_send_time_) {
    // A few packets without the extension (e.g. from another sender) do not
    // switch back at once.
    ++packets_since_absolute_send_time_;
    if (packets_since_absolute_send_time_ >= kTimeOffsetSwitchThreshold) {
      RTC_LOG(LS_INFO) << "WrappingBitrateEstimator: Switching to transmission "
                       << "time offset RBE.";
      using_absolute_send_time_ = false;
      PickEstimator();
    }
  }
}

void WrappingBitrateEstimator::PickEstimator() {
  if (using_absolute_send_time_) {
    // Every call into the set holds lock_.
    rbe_ = std::make_unique<AbsSendTimeEstimatorSet>(observer_, clock_, true);
  } else {
    rbe_ = std::make_unique<RemoteBitrateEstimatorSingleStream>(observer_, clock_);
  }
  rbe_->SetMinBitrate(min_bitrate_bps_);
}

ReceiveSideCongestionController::ReceiveSideCongestionController(
    Clock* clock, RemoteBitrateObserver* remote_bitrate_observer,
    TransportFeedbackSenderInterface* feedback_sender)
    : remote_bitrate_estimator_(remote_bitrate_observer, clock),
      remote_estimator_proxy_(clock, feedback_sender) {}

ReceiveSideCongestionController::~ReceiveSideCongestionController() = default;

void ReceiveSideCongestionController::OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) {
  remote_bitrate_estimator_.OnRttUpdate(avg_rtt_ms, max_rtt_ms);
}

void ReceiveSideCongestionController::OnReceivedPacket(int64_t arrival_time_ms, size_t payload_size,
                                                       const ReceivedPacketHeader& header) {
  // Send-side estimation: only report the arrivals back.
  if (header.extension.has_transport_sequence_number) {
    remote_estimator_proxy_.IncomingPacket(arrival_time_ms, payload_size, header);
  } else {
    remote_bitrate_estimator_.IncomingPacket(arrival_time_ms, payload_size, header);
  }
}

void ReceiveSideCongestionController::OnTransportSequencedPacket(
    int64_t arrival_time_ms, uint32_t ssrc, uint16_t transport_sequence_number) {
  remote_estimator_proxy_.OnTransportSequencedPacket(arrival_time_ms, ssrc,
                                                     transport_sequence_number);
}

RemoteBitrateEstimator* ReceiveSideCongestionController::GetRemoteBitrateEstimator(
    bool send_side_bwe) {
  if (send_side_bwe) return &remote_estimator_proxy_;
  return &remote_bitrate_estimator_;
}

const RemoteBitrateEstimator* ReceiveSideCongestionController::GetRemoteBitrateEstimator(
    bool send_side_bwe) const {
  if (send_side_bwe) return &remote_estimator_proxy_;
  return &remote_bitrate_estimator_;
}

void ReceiveSideCongestionController::OnBitrateChanged(int bitrate_bps) {
  remote_estimator_proxy_.OnBitrateChanged(bitrate_bps);
}

int64_t ReceiveSideCongestionController::TimeUntilNextProcess() {
  return remote_bitrate_estimator_.TimeUntilNextProcess();
}

void ReceiveSideCongestionController::Process() { remote_bitrate_estimator_.Process(); }

}  // namespace webrtc
