#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_RTP_TO_NTP_ESTIMATOR_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_RTP_TO_NTP_ESTIMATOR_H_

// Maps a remote sender's RTP timestamps to its NTP time in milliseconds: a
// straight line fitted by least squares through the (RTP timestamp, NTP time)
// pairs of its last RTCP sender reports. Not locked: each instance belongs
// to one receive stream or synchroniser, whose discipline it follows; even
// Estimate moves the timestamp unwrapper.

#include <cstddef>
#include <cstdint>
#include <list>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

class RtpToNtpEstimator {
 public:
  static constexpr size_t kMaxMeasurements = 20;

  struct Parameters {
    bool valid = false;
    double frequency_khz = 0.0;  // RTP ticks per millisecond
    double offset_ms = 0.0;
  };

  RtpToNtpEstimator();
  ~RtpToNtpEstimator();

  // Feeds one received sender report. A repeated report answers true with
  // `new_rtcp_sr` false; false when the report is refused (three refusals
  // in a row start the estimate again from the third).
  bool UpdateMeasurements(uint32_t ntp_secs, uint32_t ntp_frac, uint32_t rtp_timestamp,
                          bool* new_rtcp_sr);
  // The sender's NTP time in ms of `rtp_timestamp`; false without
  // parameters or for a time before the NTP epoch.
  bool Estimate(uint32_t rtp_timestamp, int64_t* ntp_timestamp_ms);
  const Parameters& params() const { return params_; }

 private:
  struct RtcpMeasurement {
    NtpTime ntp_time;
    int64_t unwrapped_rtp_timestamp;
    bool IsEqual(const RtcpMeasurement& other) const;
  };

  int64_t Unwrap(uint32_t rtp_timestamp);
  void UpdateParameters();

  int consecutive_invalid_samples_ = 0;
  std::list<RtcpMeasurement> measurements_;  // newest first
  Parameters params_;
  bool has_last_unwrapped_ = false;
  int64_t last_unwrapped_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_RTP_TO_NTP_ESTIMATOR_H_
