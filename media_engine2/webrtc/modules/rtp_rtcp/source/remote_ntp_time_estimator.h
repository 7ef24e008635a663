#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_REMOTE_NTP_TIME_ESTIMATOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_REMOTE_NTP_TIME_ESTIMATOR_H_

// Expresses a remote sender's RTP timestamps as capture times in the local
// NTP time: the sender's RTP-to-NTP line plus the median offset between the
// sender's NTP clock and the local clock over the last 100 sender reports.
// Not locked: it belongs to one receive stream and follows its discipline.

#include <cstddef>
#include <cstdint>
#include <deque>

#include "media_engine2/webrtc/rtc_base/numerics/percentile_filter.h"
#include "media_engine2/webrtc/system_wrappers/source/rtp_to_ntp_estimator.h"

namespace webrtc {

class Clock;

// The median of the last `window_size` samples; 0 while empty. With an even
// count the lower middle value.
class MovingMedianFilter {
 public:
  explicit MovingMedianFilter(size_t window_size);
  void Insert(int64_t value);
  int64_t GetFilteredValue() const { return percentile_filter_.GetPercentileValue(); }
  size_t GetNumberOfSamplesStored() const { return samples_.size(); }

 private:
  PercentileFilter<int64_t> percentile_filter_;
  std::deque<int64_t> samples_;
  const size_t window_size_;
};

class RemoteNtpTimeEstimator {
 public:
  explicit RemoteNtpTimeEstimator(Clock* clock);
  ~RemoteNtpTimeEstimator();

  // Feeds one received sender report with the current round-trip time.
  bool UpdateRtcpTimestamp(int64_t rtt_ms, uint32_t ntp_secs, uint32_t ntp_frac,
                           uint32_t rtp_timestamp);
  // The capture time of `rtp_timestamp` in the local NTP time in ms, or -1.
  int64_t Estimate(uint32_t rtp_timestamp);

 private:
  Clock* const clock_;
  MovingMedianFilter ntp_clocks_offset_estimator_;
  RtpToNtpEstimator rtp_to_ntp_;
  int64_t last_timing_log_ms_ = -1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_REMOTE_NTP_TIME_ESTIMATOR_H_
