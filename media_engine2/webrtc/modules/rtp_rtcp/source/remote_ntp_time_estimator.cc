#include "media_engine2/webrtc/modules/rtp_rtcp/source/remote_ntp_time_estimator.h"

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

namespace {

constexpr size_t kClocksOffsetWindow = 100;
constexpr int64_t kTimingLogIntervalMs = 10000;

}  // namespace

MovingMedianFilter::MovingMedianFilter(size_t window_size)
    : percentile_filter_(0.5f), window_size_(window_size) {}

void MovingMedianFilter::Insert(int64_t value) {
  percentile_filter_.Insert(value);
  samples_.push_back(value);
  if (samples_.size() > window_size_) {
    percentile_filter_.Erase(samples_.front());
    samples_.pop_front();
  }
}

RemoteNtpTimeEstimator::RemoteNtpTimeEstimator(Clock* clock)
    : clock_(clock), ntp_clocks_offset_estimator_(kClocksOffsetWindow) {}

RemoteNtpTimeEstimator::~RemoteNtpTimeEstimator() = default;

bool RemoteNtpTimeEstimator::UpdateRtcpTimestamp(int64_t rtt_ms, uint32_t ntp_secs,
                                                 uint32_t ntp_frac, uint32_t rtp_timestamp) {
  bool new_rtcp_sr = false;
  if (!rtp_to_ntp_.UpdateMeasurements(ntp_secs, ntp_frac, rtp_timestamp, &new_rtcp_sr)) {
    return false;
  }
  if (!new_rtcp_sr) return true;
  NtpTime ntp;
  ntp.seconds = ntp_secs;
  ntp.fractions = ntp_frac;
  // The report left the sender half a round trip ago.
  const int64_t sender_send_time_ms = ntp.ToMs();
  const int64_t sender_arrival_time_ms = sender_send_time_ms + rtt_ms / 2;
  ntp_clocks_offset_estimator_.Insert(clock_->TimeInMilliseconds() - sender_arrival_time_ms);
  return true;
}

int64_t RemoteNtpTimeEstimator::Estimate(uint32_t rtp_timestamp) {
  int64_t sender_capture_ntp_ms = 0;
  if (!rtp_to_ntp_.Estimate(rtp_timestamp, &sender_capture_ntp_ms)) return -1;
  const int64_t remote_to_local_clocks_offset = ntp_clocks_offset_estimator_.GetFilteredValue();
  const int64_t receiver_capture_ms = sender_capture_ntp_ms + remote_to_local_clocks_offset;
  const int64_t now_ms = clock_->TimeInMilliseconds();
  const int64_t ntp_offset = clock_->CurrentNtpInMilliseconds() - now_ms;
  const int64_t receiver_capture_ntp_ms = receiver_capture_ms + ntp_offset;
  if (now_ms - last_timing_log_ms_ > kTimingLogIntervalMs) {
    RTC_LOG(LS_INFO) << "RTP timestamp: " << rtp_timestamp
                     << " in NTP clock: " << sender_capture_ntp_ms
                     << " estimated time in receiver clock: " << receiver_capture_ms
                     << " converted to NTP clock: " << receiver_capture_ntp_ms;
    last_timing_log_ms_ = now_ms;
  }
  return receiver_capture_ntp_ms;
}

}  // namespace webrtc
