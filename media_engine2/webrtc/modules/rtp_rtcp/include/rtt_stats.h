#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTT_STATS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_INCLUDE_RTT_STATS_H_

// The round-trip time of a call: RTP/RTCP modules report what they measure
// and read the call's smoothed value back; observers get the average and
// maximum once a second.

#include <cstdint>

namespace webrtc {

class RttStats {
 public:
  virtual ~RttStats() = default;
  // From any thread.
  virtual void ReportRtt(int64_t rtt_ms) = 0;
  // -1 before the first average and while no reports are recent.
  virtual int64_t LastAverageRtt() const = 0;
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
