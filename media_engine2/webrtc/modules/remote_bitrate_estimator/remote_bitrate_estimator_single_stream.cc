#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_single_stream.h"

#include <algorithm>
#include <atomic>

#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

// Groups of 5 ms of 90 kHz RTP time.
constexpr uint32_t kTimestampGroupLengthTicks = 450;
constexpr double kTimestampToMs = 1.0 / 90.0;
constexpr int64_t kStreamTimeOutMs = 2000;
constexpr int kBweTypesBoundary = 4;

}  // namespace

RemoteBitrateEstimatorSingleStream::Detector::Detector(int64_t last_packet_time_ms,
                                                       const OveruseEstimatorOptions& options)
    : last_packet_time_ms(last_packet_time_ms),
      inter_arrival(kTimestampGroupLengthTicks, kTimestampToMs, true),
      estimator(options) {}

RemoteBitrateEstimatorSingleStream::RemoteBitrateEstimatorSingleStream(
    RemoteBitrateObserver* observer, Clock* clock)
    : clock_(clock),
      incoming_bitrate_(1000, 8000),
      remote_rate_(std::make_unique<AimdRateControl>()),
      observer_(observer) {
  RTC_LOG(LS_INFO) << "RemoteBitrateEstimatorSingleStream: Instantiating.";
}

RemoteBitrateEstimatorSingleStream::~RemoteBitrateEstimatorSingleStream() = default;

void RemoteBitrateEstimatorSingleStream::IncomingPacket(int64_t arrival_time_ms,
                                                        size_t payload_size,
                                                        const ReceivedPacketHeader& header) {
  if (!uma_recorded_) {
    static std::atomic<metrics::RtcHistogram*> types{nullptr};
    metrics::HistogramAddEnumeration(&types, "WebRTC.BWE.Types", kBweTypesBoundary,
                                     header.extension.has_transmission_time_offset ? 1 : 0);
    uma_recorded_ = true;
  }
  const uint32_t ssrc = header.ssrc;
  const uint32_t rtp_timestamp =
      header.timestamp + static_cast<uint32_t>(header.extension.transmission_time_offset);
  const int64_t now_ms = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&lock_);
  auto it = overuse_detectors_.find(ssrc);
  if (it == overuse_detectors_.end()) {
    if (overuse_detectors_.size() >= kMaxStreams) {
      auto oldest = std::min_element(
          overuse_detectors_.begin(), overuse_detectors_.end(), [](const auto& a, const auto& b) {
            return a.second->last_packet_time_ms < b.second->last_packet_time_ms;
          });
      ++dropped_streams_;
      RTC_LOG_RATE_LIMITED(LS_WARNING)
          << "RemoteBitrateEstimatorSingleStream: too many streams; forgetting SSRC "
          << oldest->first << " (" << dropped_streams_ << " so far)";
      overuse_detectors_.erase(oldest);
    }
    it = overuse_detectors_
             .emplace(ssrc, std::make_unique<Detector>(now_ms, OveruseEstimatorOptions()))
             .first;
  }
  Detector* estimator = it->second.get();
  estimator->last_packet_time_ms = now_ms;

  // Only packets of this window count: after a gap the rate starts over.
  if (absl::optional<uint32_t> incoming_bitrate = incoming_bitrate_.Rate(now_ms)) {
    last_valid_incoming_bitrate_ = *incoming_bitrate;
  } else if (last_valid_incoming_bitrate_ > 0) {
    incoming_bitrate_.Reset();
    last_valid_incoming_bitrate_ = 0;
  }
  incoming_bitrate_.Update(static_cast<uint32_t>(std::min<size_t>(payload_size, UINT32_MAX)),
                           now_ms);

  const BandwidthUsage prior_state = estimator->detector.State();
  uint32_t timestamp_delta = 0;
  int64_t time_delta = 0;
  int size_delta = 0;
  if (estimator->inter_arrival.ComputeDeltas(rtp_timestamp, arrival_time_ms, now_ms, payload_size,
                                             &timestamp_delta, &time_delta, &size_delta)) {
    const double timestamp_delta_ms = timestamp_delta * kTimestampToMs;
    estimator->estimator.Update(time_delta, timestamp_delta_ms, size_delta,
                                estimator->detector.State(), now_ms);
    estimator->detector.Detect(estimator->estimator.offset(), timestamp_delta_ms,
                               estimator->estimator.num_of_deltas(), now_ms);
  }
  if (estimator->detector.State() == BandwidthUsage::kBwOverusing) {
    absl::optional<uint32_t> incoming_bitrate = incoming_bitrate_.Rate(now_ms);
    if (incoming_bitrate && (prior_state != BandwidthUsage::kBwOverusing ||
                             GetRemoteRate()->TimeToReduceFurther(now_ms, *incoming_bitrate))) {
      // Over-use is reported at once; repeated over-use as often as the
      // rate controller allows.
      UpdateEstimate(now_ms);
    }
  }
}

void RemoteBitrateEstimatorSingleStream::Process() {
  {
    rtc::ScopedMutexLock lock(&lock_);
    UpdateEstimate(clock_->TimeInMilliseconds());
  }
  last_process_time_ = clock_->TimeInMilliseconds();
}

int64_t RemoteBitrateEstimatorSingleStream::TimeUntilNextProcess() {
  if (last_process_time_ < 0) return 0;
  rtc::ScopedMutexLock lock(&lock_);
  return last_process_time_ + process_interval_ms_ - clock_->TimeInMilliseconds();
}

void RemoteBitrateEstimatorSingleStream::UpdateEstimate(int64_t now_ms) {
  BandwidthUsage bw_state = BandwidthUsage::kBwNormal;
  for (auto it = overuse_detectors_.begin(); it != overuse_detectors_.end();) {
    const int64_t time_of_last_received_packet = it->second->last_packet_time_ms;
    if (time_of_last_received_packet >= 0 &&
        now_ms - time_of_last_received_packet > kStreamTimeOutMs) {
      it = overuse_detectors_.erase(it);
    } else {
      // The worst verdict of any stream counts.
      if (static_cast<int>(it->second->detector.State()) > static_cast<int>(bw_state)) {
        bw_state = it->second->detector.State();
      }
      ++it;
    }
  }
  if (overuse_detectors_.empty()) return;

  AimdRateControl* remote_rate = GetRemoteRate();
  const RateControlInput input(bw_state, incoming_bitrate_.Rate(now_ms));
  const uint32_t target_bitrate = remote_rate->Update(&input, now_ms);
  if (remote_rate->ValidEstimate()) {
    process_interval_ms_ = remote_rate->GetFeedbackInterval();
    if (observer_ != nullptr) {
      std::vector<uint32_t> ssrcs;
      for (const auto& entry : overuse_detectors_) ssrcs.push_back(entry.first);
      observer_->OnReceiveBitrateChanged(ssrcs, target_bitrate);
    }
  }
}

void RemoteBitrateEstimatorSingleStream::OnRttUpdate(int64_t avg_rtt_ms, int64_t /*max_rtt_ms*/) {
  rtc::ScopedMutexLock lock(&lock_);
  GetRemoteRate()->SetRtt(avg_rtt_ms);
}

void RemoteBitrateEstimatorSingleStream::RemoveStream(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&lock_);
  overuse_detectors_.erase(ssrc);
}

bool RemoteBitrateEstimatorSingleStream::LatestEstimate(std::vector<uint32_t>* ssrcs,
                                                        uint32_t* bitrate_bps) const {
  rtc::ScopedMutexLock lock(&lock_);
  if (!remote_rate_->ValidEstimate()) return false;
  ssrcs->clear();
  for (const auto& entry : overuse_detectors_) ssrcs->push_back(entry.first);
  *bitrate_bps = ssrcs->empty() ? 0 : remote_rate_->LatestEstimate();
  return true;
}

void RemoteBitrateEstimatorSingleStream::SetMinBitrate(int min_bitrate_bps) {
  rtc::ScopedMutexLock lock(&lock_);
  GetRemoteRate()->SetMinBitrate(min_bitrate_bps);
}

size_t RemoteBitrateEstimatorSingleStream::dropped_streams() const {
  rtc::ScopedMutexLock lock(&lock_);
  return dropped_streams_;
}

AimdRateControl* RemoteBitrateEstimatorSingleStream::GetRemoteRate() {
  if (!remote_rate_) remote_rate_ = std::make_unique<AimdRateControl>();
  return remote_rate_.get();
}

}  // namespace webrtc
