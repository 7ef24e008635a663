#include "media_engine2/webrtc/modules/congestion_controller/goog_cc/probe_bitrate_estimator.h"

#include <algorithm>
#include <memory>

#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr int64_t kMaxClusterHistoryMs = 1000;
constexpr int kMinReceivedProbesPercent = 80;
constexpr int kMinReceivedBytesPercent = 80;
constexpr int64_t kMaxProbeIntervalMs = 1000;
constexpr float kMaxValidRatio = 2.0f;
// A receive rate this far below the send rate means the probe found the
// link's capacity, so the estimate aims slightly under it.
constexpr float kMinRatioForUnsaturatedLink = 0.9f;
constexpr float kTargetUtilizationFraction = 0.95f;

}  // namespace

ProbeBitrateEstimator::ProbeBitrateEstimator(RtcEventLog* event_log) : event_log_(event_log) {}

ProbeBitrateEstimator::~ProbeBitrateEstimator() = default;

int ProbeBitrateEstimator::HandleProbeAndEstimateBitrate(const PacketFeedback& packet) {
  const int cluster_id = packet.pacing_info.probe_cluster_id;
  EraseOldClusters(packet.arrival_time_ms - kMaxClusterHistoryMs);

  const int64_t bits = int64_t{packet.payload_size} * 8;
  AggregatedCluster* cluster = &clusters_[cluster_id];
  if (packet.send_time_ms < cluster->first_send_ms) cluster->first_send_ms = packet.send_time_ms;
  if (packet.send_time_ms > cluster->last_send_ms) {
    cluster->last_send_ms = packet.send_time_ms;
    cluster->size_last_send = bits;
  }
  if (packet.arrival_time_ms < cluster->first_receive_ms) {
    cluster->first_receive_ms = packet.arrival_time_ms;
    cluster->size_first_receive = bits;
  }
  if (packet.arrival_time_ms > cluster->last_receive_ms) {
    cluster->last_receive_ms = packet.arrival_time_ms;
  }
  cluster->size_total += bits;
  cluster->num_probes += 1;

  const int min_probes =
      packet.pacing_info.probe_cluster_min_probes * kMinReceivedProbesPercent / 100;
  const int64_t min_bytes =
      int64_t{packet.pacing_info.probe_cluster_min_bytes} * kMinReceivedBytesPercent / 100;
  if (cluster->num_probes < min_probes || cluster->size_total < min_bytes * 8) return -1;

  const int64_t send_interval_ms = cluster->last_send_ms - cluster->first_send_ms;
  const int64_t receive_interval_ms = cluster->last_receive_ms - cluster->first_receive_ms;
  if (send_interval_ms <= 0 || send_interval_ms > kMaxProbeIntervalMs || receive_interval_ms <= 0 ||
      receive_interval_ms > kMaxProbeIntervalMs) {
    RTC_LOG(LS_INFO) << "Probing unsuccessful, invalid send/receive interval"
                     << " [cluster id: " << cluster_id << "] [send interval: " << send_interval_ms
                     << " ms]"
                     << " [receive interval: " << receive_interval_ms << " ms]";
    if (event_log_ != nullptr) {
      event_log_->Log(std::make_unique<ProbeFailureEvent>(
          cluster_id, ProbeFailureEvent::kInvalidSendReceiveInterval));
    }
    return -1;
  }

  // The packet sent last is left out of the send rate and the packet
  // received first out of the receive rate: the intervals do not cover
  // their transmission.
  const float send_size = static_cast<float>(cluster->size_total - cluster->size_last_send);
  const float send_bps = send_size / send_interval_ms * 1000;
  const float receive_size = static_cast<float>(cluster->size_total - cluster->size_first_receive);
  const float receive_bps = receive_size / receive_interval_ms * 1000;

  // A send rate of 0 (every packet but the last one empty) gives no ratio.
  const float ratio = send_bps > 0 ? receive_bps / send_bps : kMaxValidRatio + 1;
  if (ratio > kMaxValidRatio) {
    RTC_LOG(LS_INFO) << "Probing unsuccessful, receive/send ratio too high"
                     << " [cluster id: " << cluster_id << "] [send: " << send_size << " bytes / "
                     << send_interval_ms << " ms = " << send_bps / 1000 << " kb/s]"
                     << " [receive: " << receive_size << " bytes / " << receive_interval_ms
                     << " ms = " << receive_bps / 1000 << " kb/s]"
                     << " [ratio: " << receive_bps / 1000 << " / " << send_bps / 1000 << " = "
                     << ratio << " > kMaxValidRatio (" << kMaxValidRatio << ")]";
    if (event_log_ != nullptr) {
      event_log_->Log(std::make_unique<ProbeFailureEvent>(
          cluster_id, ProbeFailureEvent::kInvalidSendReceiveRatio));
    }
    return -1;
  }
  RTC_LOG(LS_INFO) << "Probing successful"
                   << " [cluster id: " << cluster_id << "] [send: " << send_size << " bytes / "
                   << send_interval_ms << " ms = " << send_bps / 1000 << " kb/s]"
                   << " [receive: " << receive_size << " bytes / " << receive_interval_ms
                   << " ms = " << receive_bps / 1000 << " kb/s]";

  float result = std::min(send_bps, receive_bps);
  if (receive_bps < kMinRatioForUnsaturatedLink * send_bps) {
    result = kTargetUtilizationFraction * receive_bps;
  }
  // Rates above what an int holds cannot come from a real cluster.
  result = std::min(result, 2147483520.0f);
  if (event_log_ != nullptr) {
    event_log_->Log(std::make_unique<ProbeSuccessEvent>(cluster_id, static_cast<int32_t>(result)));
  }
  estimated_bitrate_bps_ = static_cast<int>(result);
  return *estimated_bitrate_bps_;
}

absl::optional<int> ProbeBitrateEstimator::FetchAndResetLastEstimatedBitrate() {
  absl::optional<int> estimate = estimated_bitrate_bps_;
  estimated_bitrate_bps_.reset();
  return estimate;
}

void ProbeBitrateEstimator::EraseOldClusters(int64_t timestamp_ms) {
  for (auto it = clusters_.begin(); it != clusters_.end();) {
    if (it->second.last_receive_ms < timestamp_ms) {
      it = clusters_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace webrtc
