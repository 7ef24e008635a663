#include "media_engine2/webrtc/modules/remote_bitrate_estimator/remote_bitrate_estimator_abs_send_time.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr int64_t kStreamTimeOutMs = 2000;
constexpr int kBweTypeReceiveSideAbsSendTime = 2;
constexpr int kBweTypesBoundary = 4;

void WarnMissingAbsSendTime() {
  RTC_LOG_RATE_LIMITED(LS_WARNING) << "RemoteBitrateEstimatorAbsSendTimeImpl: Incoming packet "
                                      "is missing absolute send time extension!";
}

}  // namespace

RemoteBitrateEstimatorAbsSendTime::RemoteBitrateEstimatorAbsSendTime(
    RemoteBitrateObserver* observer, Clock* clock)
    : clock_(clock),
      observer_(observer),
      inter_arrival_(std::make_unique<InterArrival>(kAbsSendTimeGroupLengthTicks,
                                                    kAbsSendTimeTicksToMs, true)),
      estimator_(std::make_unique<OveruseEstimator>(OveruseEstimatorOptions())),
      incoming_bitrate_(1000, 8000) {
  RTC_LOG(LS_INFO) << "RemoteBitrateEstimatorAbsSendTime: Instantiating.";
}

RemoteBitrateEstimatorAbsSendTime::~RemoteBitrateEstimatorAbsSendTime() = default;

void RemoteBitrateEstimatorAbsSendTime::IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                                                       const ReceivedPacketHeader& header) {
  if (!header.extension.has_absolute_send_time) {
    WarnMissingAbsSendTime();
    return;
  }
  IncomingPacketInfo(arrival_time_ms, header.extension.absolute_send_time, payload_size,
                     header.ssrc, false);
}

void RemoteBitrateEstimatorAbsSendTime::IncomingPacketInfo(int64_t arrival_time_ms,
                                                           uint32_t send_time_24bits,
                                                           size_t payload_size, uint32_t ssrc,
                                                           bool owner_locked) {
  if (send_time_24bits >= (1u << 24)) {
    // Comes from the peer's header: dropped, never fatal.
    RTC_LOG_RATE_LIMITED(LS_ERROR)
        << "Absolute send time " << send_time_24bits << " does not fit 24 bits; packet of SSRC "
        << ssrc << " dropped";
    return;
  }
  if (!uma_recorded_) {
    static std::atomic<metrics::RtcHistogram*> types{nullptr};
    metrics::HistogramAddEnumeration(&types, "WebRTC.BWE.Types", kBweTypesBoundary,
                                     kBweTypeReceiveSideAbsSendTime);
    uma_recorded_ = true;
  }
  // Shifted up so that the 24-bit value wraps like a 32-bit timestamp.
  const uint32_t timestamp = send_time_24bits << kAbsSendTimeInterArrivalUpshift;
  const int64_t now_ms = clock_->TimeInMilliseconds();

  uint32_t target_bitrate_bps = 0;
  std::vector<uint32_t> ssrcs;
  bool update_estimate;
  if (owner_locked) {
    update_estimate = UpdateEstimate(arrival_time_ms, timestamp, now_ms, payload_size, ssrc,
                                     &target_bitrate_bps, &ssrcs);
  } else {
    rtc::ScopedMutexLock lock(&lock_);
    update_estimate = UpdateEstimate(arrival_time_ms, timestamp, now_ms, payload_size, ssrc,
                                     &target_bitrate_bps, &ssrcs);
  }
  if (update_estimate) {
    last_update_ms_ = now_ms;
    if (observer_ != nullptr) observer_->OnReceiveBitrateChanged(ssrcs, target_bitrate_bps);
  }
}

bool RemoteBitrateEstimatorAbsSendTime::UpdateEstimate(int64_t arrival_time_ms, uint32_t timestamp,
                                                       int64_t now_ms, size_t payload_size,
                                                       uint32_t ssrc, uint32_t* target_bitrate_bps,
                                                       std::vector<uint32_t>* ssrcs) {
  bool update_estimate = false;
  // Only packets of this window count: after a gap the rate starts over.
  if (incoming_bitrate_.Rate(arrival_time_ms)) {
    incoming_bitrate_initialized_ = true;
  } else if (incoming_bitrate_initialized_) {
    incoming_bitrate_.Reset();
    incoming_bitrate_initialized_ = false;
  }
  incoming_bitrate_.Update(static_cast<uint32_t>(std::min<size_t>(payload_size, UINT32_MAX)),
                           arrival_time_ms);
  if (first_packet_time_ms_ == -1) first_packet_time_ms_ = now_ms;

  TimeoutStreams(now_ms);
  ssrcs_[ssrc] = now_ms;

  uint32_t ts_delta = 0;
  int64_t t_delta = 0;
  int size_delta = 0;
  if (inter_arrival_->ComputeDeltas(timestamp, arrival_time_ms, now_ms, payload_size, &ts_delta,
                                    &t_delta, &size_delta)) {
    const double ts_delta_ms = (1000.0 * ts_delta) / (1 << kInterArrivalShift);
    estimator_->Update(t_delta, ts_delta_ms, size_delta, detector_.State(), arrival_time_ms);
    detector_.Detect(estimator_->offset(), ts_delta_ms, estimator_->num_of_deltas(),
                     arrival_time_ms);
  }
  // The interval is never below its minimum: most packets need not compute it.
  if (last_update_ms_ == -1 ||
      (now_ms - last_update_ms_ > AimdRateControl::kMinFeedbackIntervalMs &&
       now_ms - last_update_ms_ > remote_rate_.GetFeedbackInterval())) {
    update_estimate = true;
  } else if (detector_.State() == BandwidthUsage::kBwOverusing) {
    absl::optional<uint32_t> incoming_rate = incoming_bitrate_.Rate(arrival_time_ms);
    if (incoming_rate && remote_rate_.TimeToReduceFurther(now_ms, *incoming_rate)) {
      update_estimate = true;
    }
  }
  if (update_estimate) {
    const RateControlInput input(detector_.State(), incoming_bitrate_.Rate(arrival_time_ms));
    *target_bitrate_bps = remote_rate_.Update(&input, now_ms);
    update_estimate = remote_rate_.ValidEstimate();
    for (const auto& entry : ssrcs_) ssrcs->push_back(entry.first);
  }
  return update_estimate;
}

void RemoteBitrateEstimatorAbsSendTime::TimeoutStreams(int64_t now_ms) {
  for (auto it = ssrcs_.begin(); it != ssrcs_.end();) {
    if (now_ms - it->second > kStreamTimeOutMs) {
      it = ssrcs_.erase(it);
    } else {
      ++it;
    }
  }
  if (ssrcs_.empty()) {
    // Nothing left to compare against: the grouping and the delay filter
    // start over; the detector keeps its threshold.
    inter_arrival_ =
        std::make_unique<InterArrival>(kAbsSendTimeGroupLengthTicks, kAbsSendTimeTicksToMs, true);
    estimator_ = std::make_unique<OveruseEstimator>(OveruseEstimatorOptions());
  }
}

void RemoteBitrateEstimatorAbsSendTime::OnRttUpdate(int64_t avg_rtt_ms, int64_t /*max_rtt_ms*/) {
  rtc::ScopedMutexLock lock(&lock_);
  remote_rate_.SetRtt(avg_rtt_ms);
}

void RemoteBitrateEstimatorAbsSendTime::RemoveStream(uint32_t ssrc) {
  rtc::ScopedMutexLock lock(&lock_);
  ssrcs_.erase(ssrc);
}

bool RemoteBitrateEstimatorAbsSendTime::LatestEstimate(std::vector<uint32_t>* ssrcs,
                                                       uint32_t* bitrate_bps) const {
  rtc::ScopedMutexLock lock(&lock_);
  if (!remote_rate_.ValidEstimate()) return false;
  ssrcs->clear();
  for (const auto& entry : ssrcs_) ssrcs->push_back(entry.first);
  *bitrate_bps = ssrcs_.empty() ? 0 : remote_rate_.LatestEstimate();
  return true;
}

void RemoteBitrateEstimatorAbsSendTime::SetMinBitrate(int min_bitrate_bps) {
  rtc::ScopedMutexLock lock(&lock_);
  remote_rate_.SetMinBitrate(min_bitrate_bps);
}

AbsSendTimeEstimatorSet::AbsSendTimeEstimatorSet(RemoteBitrateObserver* observer, Clock* clock,
                                                 bool serialised_by_owner)
    : serialised_by_owner_(serialised_by_owner), observer_(observer), clock_(clock) {
  estimators_.max_load_factor(1.0f);
}

AbsSendTimeEstimatorSet::~AbsSendTimeEstimatorSet() {
  SetLock lock(this);
  last_stream_ = nullptr;
  estimators_.clear();
}

void AbsSendTimeEstimatorSet::IncomingPacket(int64_t arrival_time_ms, size_t payload_size,
                                             const ReceivedPacketHeader& header) {
  if (!header.extension.has_absolute_send_time) {
    WarnMissingAbsSendTime();
    return;
  }
  SetLock lock(this);
  // Most packets come from the stream of the packet before.
  Stream* stream = last_stream_ != nullptr && last_ssrc_ == header.ssrc
                       ? last_stream_
                       : FindOrAddStream(header.ssrc);
  stream->last_seen = ++packet_counter_;
  // Under the set's lock (or its owner's): the estimator need not take its
  // own.
  stream->estimator->IncomingPacketInfo(arrival_time_ms, header.extension.absolute_send_time,
                                        payload_size, header.ssrc, true);
}

AbsSendTimeEstimatorSet::Stream* AbsSendTimeEstimatorSet::FindOrAddStream(uint32_t ssrc) {
  auto it = estimators_.find(ssrc);
  if (it == estimators_.end()) {
    if (estimators_.size() >= kMaxStreams) {
      auto oldest = std::min_element(
          estimators_.begin(), estimators_.end(),
          [](const auto& a, const auto& b) { return a.second.last_seen < b.second.last_seen; });
      ++dropped_streams_;
      RTC_LOG_RATE_LIMITED(LS_WARNING)
          << "AbsSendTimeEstimatorSet: too many streams; forgetting SSRC " << oldest->first << " ("
          << dropped_streams_ << " so far)";
      EraseStream(oldest);
    }
    Stream stream;
    stream.estimator = std::make_unique<RemoteBitrateEstimatorAbsSendTime>(observer_, clock_);
    if (min_bitrate_bps_ > 0) stream.estimator->SetMinBitrate(min_bitrate_bps_);
    it = estimators_.emplace(ssrc, std::move(stream)).first;
  }
  last_ssrc_ = ssrc;
  last_stream_ = &it->second;
  return last_stream_;
}

void AbsSendTimeEstimatorSet::EraseStream(std::unordered_map<uint32_t, Stream>::iterator it) {
  if (&it->second == last_stream_) last_stream_ = nullptr;
  estimators_.erase(it);
}

void AbsSendTimeEstimatorSet::OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) {
  SetLock lock(this);
  for (auto& entry : estimators_) entry.second.estimator->OnRttUpdate(avg_rtt_ms, max_rtt_ms);
}

void AbsSendTimeEstimatorSet::RemoveStream(uint32_t ssrc) {
  SetLock lock(this);
  auto it = estimators_.find(ssrc);
  if (it != estimators_.end()) EraseStream(it);
}

void AbsSendTimeEstimatorSet::SetMinBitrate(int min_bitrate_bps) {
  SetLock lock(this);
  min_bitrate_bps_ = std::min(min_bitrate_bps_, min_bitrate_bps);
}

size_t AbsSendTimeEstimatorSet::stream_count() const {
  SetLock lock(this);
  return estimators_.size();
}

size_t AbsSendTimeEstimatorSet::dropped_streams() const {
  SetLock lock(this);
  return dropped_streams_;
}

int AbsSendTimeEstimatorSet::min_bitrate_bps() const {
  SetLock lock(this);
  return min_bitrate_bps_;
}

bool AbsSendTimeEstimatorSet::StreamEstimate(uint32_t ssrc, uint32_t* bitrate_bps) const {
  SetLock lock(this);
  auto it = estimators_.find(ssrc);
  if (it == estimators_.end()) return false;
  std::vector<uint32_t> ssrcs;
  return it->second.estimator->LatestEstimate(&ssrcs, bitrate_bps);
}

}  // namespace webrtc
