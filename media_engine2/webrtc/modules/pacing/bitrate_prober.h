#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_PACING_BITRATE_PROBER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_PACING_BITRATE_PROBER_H_

// Turns probe requests into clusters: short bursts sent at the probe rate
// and tagged with the cluster's PacedPacketInfo, so the feedback on them can
// be matched to the cluster. The pacer asks when the next burst is due and
// how large it must be, and reports what it sent:
//
//   prober.CreateProbeCluster(1000000, now_ms);
//   prober.OnIncomingPacket(1200);               // a large enough packet starts it
//   if (prober.IsProbing() && prober.TimeUntilNextProbe(now_ms) == 0) {
//     ... send at least RecommendedMinProbeSize() tagged CurrentCluster() ...
//     prober.ProbeSent(now_ms, bytes_sent);
//   }
//
// No lock: every call comes from the pacer under its lock.

#include <cstddef>
#include <cstdint>
#include <queue>

#include "media_engine2/webrtc/rtc_base/network_control_records.h"

namespace webrtc {

class RtcEventLog;

class BitrateProber {
 public:
  explicit BitrateProber(RtcEventLog* event_log);

  // Starts a waiting cluster when the packet is large enough to probe with.
  void OnIncomingPacket(size_t packet_size);
  // A bitrate of 0 or less is refused with a warning.
  void CreateProbeCluster(int bitrate_bps, int64_t now_ms);
  bool IsProbing() const;
  // A cluster waits for a packet to start it, or is under way.
  bool HasClusters() const { return !clusters_.empty(); }
  // Milliseconds until the next burst: 0 now, -1 when not probing or when
  // the burst is already too late to keep the probe rate.
  int TimeUntilNextProbe(int64_t now_ms);
  PacedPacketInfo CurrentCluster() const;
  // The bytes a burst must exceed: 2 ms at the probe rate.
  size_t RecommendedMinProbeSize() const;
  // `bytes` > 0 of the current cluster went out at `now_ms`.
  void ProbeSent(int64_t now_ms, size_t bytes);

 private:
  enum class ProbingState { kDisabled = 0, kInactive = 1, kActive = 2, kSuspended = 3 };

  struct ProbeCluster {
    PacedPacketInfo pace_info;
    int sent_probes = 0;
    int sent_bytes = 0;
    int64_t time_created_ms = -1;
    int64_t time_started_ms = -1;
  };

  ProbingState probing_state_;
  std::queue<ProbeCluster> clusters_;
  int64_t next_probe_time_ms_ = -1;
  int next_cluster_id_ = 0;
  RtcEventLog* const event_log_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_PACING_BITRATE_PROBER_H_
