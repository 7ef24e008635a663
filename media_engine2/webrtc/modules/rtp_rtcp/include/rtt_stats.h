#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTT_STATS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTT_STATS_H_

// The round-trip time of a call: RTP/RTCP modules report what they measure
// and read the call's smoothed value back; observers get the average and
// maximum once a second.

#include <cstdint>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_observers.h"

namespace webrtc {

class RttStats {
 public:
  virtual ~RttStats() = default;
  // From any thread.
  virtual void ReportRtt(int64_t rtt_ms) = 0;
  // -1 before the first average and while no reports are recent.
  virtual int64_t LastAverageRtt() const = 0;
};

// The call's statistics as an RTP module's RTT source.
class RttStatsAdapter : public RtcpRttStats {
 public:
  explicit RttStatsAdapter(RttStats* stats) : stats_(stats) {}
  void OnRttUpdate(int64_t rtt_ms) override { stats_->ReportRtt(rtt_ms); }
  int64_t LastProcessedRtt() const override { return stats_->LastAverageRtt(); }

 private:
  RttStats* const stats_;
};

class CallStatsObserver {
 public:
  virtual ~CallStatsObserver() = default;
  // On the module process thread.
  virtual void OnRoundTripTimes(int64_t avg_rtt_ms, int64_t max_rtt_ms) = 0;
};

// A remote decoder asked for a new key frame of `ssrc`; from the threads
// that process incoming RTCP.
class IntraFrameObserver {
 public:
  virtual ~IntraFrameObserver() = default;
  virtual void OnIntraFrameRequest(uint32_t ssrc) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTT_STATS_H_
