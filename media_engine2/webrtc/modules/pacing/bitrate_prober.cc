#include "media_engine2/webrtc/modules/pacing/bitrate_prober.h"

#include <algorithm>
#include <memory>

#include "media_engine2/webrtc/logging/rtc_event_log/bwe_log_events.h"
#include "media_engine2/webrtc/logging/rtc_event_log/rtc_event_log.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

constexpr int kMinProbePacketsSent = 5;
constexpr int kMinProbeDurationMs = 15;
// A cluster older than this when a new one is created is dropped.
constexpr int64_t kProbeClusterTimeoutMs = 5000;
constexpr size_t kMinProbePacketSize = 200;
constexpr int kMaxProbeDelayMs = 3;

}  // namespace

BitrateProber::BitrateProber(RtcEventLog* event_log)
    : probing_state_(ProbingState::kInactive), event_log_(event_log) {
  RTC_LOG(LS_INFO) << "Bandwidth probing enabled, set to inactive";
}

void BitrateProber::OnIncomingPacket(size_t packet_size) {
  // Small packets such as audio would make the burst too long to measure.
  if (probing_state_ == ProbingState::kInactive && !clusters_.empty() &&
      packet_size >= std::min(RecommendedMinProbeSize(), kMinProbePacketSize)) {
    next_probe_time_ms_ = -1;
    probing_state_ = ProbingState::kActive;
  }
}

void BitrateProber::CreateProbeCluster(int bitrate_bps, int64_t now_ms) {
  if (bitrate_bps <= 0) {
    RTC_LOG(LS_WARNING) << "Probe cluster refused: bitrate " << bitrate_bps << " bps";
    return;
  }
  while (!clusters_.empty() &&
         now_ms - clusters_.front().time_created_ms > kProbeClusterTimeoutMs) {
    clusters_.pop();
  }

  ProbeCluster cluster;
  cluster.pace_info.send_bitrate_bps = bitrate_bps;
  cluster.pace_info.probe_cluster_id = next_cluster_id_++;
  cluster.pace_info.probe_cluster_min_probes = kMinProbePacketsSent;
  cluster.pace_info.probe_cluster_min_bytes =
      static_cast<int32_t>(int64_t{bitrate_bps} * kMinProbeDurationMs / 8000);
  cluster.time_created_ms = now_ms;
  clusters_.push(cluster);

  const PacedPacketInfo& info = cluster.pace_info;
  if (event_log_ != nullptr) {
    event_log_->Log(std::make_unique<ProbeClusterCreatedEvent>(info.probe_cluster_id, bitrate_bps,
                                                               info.probe_cluster_min_probes,
                                                               info.probe_cluster_min_bytes));
  }
  RTC_LOG(LS_INFO) << "Probe cluster (bitrate:min bytes:min packets): (" << bitrate_bps << ":"
                   << info.probe_cluster_min_bytes << ":" << info.probe_cluster_min_probes << ")";
  if (probing_state_ != ProbingState::kActive) probing_state_ = ProbingState::kInactive;
}

bool BitrateProber::IsProbing() const { return probing_state_ == ProbingState::kActive; }

int BitrateProber::TimeUntilNextProbe(int64_t now_ms) {
  if (probing_state_ != ProbingState::kActive || clusters_.empty()) return -1;
  if (next_probe_time_ms_ < 0) return 0;
  const int64_t time_until_probe_ms = next_probe_time_ms_ - now_ms;
  if (time_until_probe_ms >= -kMaxProbeDelayMs) {
    return static_cast<int>(std::max<int64_t>(time_until_probe_ms, 0));
  }
  RTC_LOG(LS_WARNING) << "Probe delay too high"
                      << " (next_ms:" << next_probe_time_ms_ << ", now_ms: " << now_ms << ")";
  return -1;
}

PacedPacketInfo BitrateProber::CurrentCluster() const {
  return clusters_.empty() ? PacedPacketInfo() : clusters_.front().pace_info;
}

size_t BitrateProber::RecommendedMinProbeSize() const {
  if (clusters_.empty()) return 0;
  return static_cast<size_t>(clusters_.front().pace_info.send_bitrate_bps) / 4000;
}

void BitrateProber::ProbeSent(int64_t now_ms, size_t bytes) {
  if (bytes == 0 || clusters_.empty()) return;
  ProbeCluster* cluster = &clusters_.front();
  if (cluster->sent_probes == 0) cluster->time_started_ms = now_ms;
  cluster->sent_bytes += static_cast<int>(bytes);
  cluster->sent_probes += 1;

  RTC_CHECK(cluster->pace_info.send_bitrate_bps > 0);
  RTC_CHECK(cluster->time_started_ms >= 0);
  // The cluster as a whole keeps to the probe rate.
  const int64_t bitrate_bps = cluster->pace_info.send_bitrate_bps;
  const int64_t delta_ms = (8000 * int64_t{cluster->sent_bytes} + bitrate_bps / 2) / bitrate_bps;
  next_probe_time_ms_ = cluster->time_started_ms + delta_ms;

  if (cluster->sent_bytes >= cluster->pace_info.probe_cluster_min_bytes &&
      cluster->sent_probes >= cluster->pace_info.probe_cluster_min_probes) {
    clusters_.pop();
  }
  if (clusters_.empty()) probing_state_ = ProbingState::kSuspended;
}

}  // namespace webrtc
