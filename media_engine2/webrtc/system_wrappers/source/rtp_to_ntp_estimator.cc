#include "media_engine2/webrtc/system_wrappers/source/rtp_to_ntp_estimator.h"

#include <cmath>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr int kMaxInvalidSamples = 3;
constexpr int64_t kMaxAllowedRtcpNtpIntervalMs = 60 * 60 * 1000;
constexpr int64_t kMaxRtpJump = int64_t{1} << 25;
constexpr int64_t kWrap = int64_t{1} << 32;
constexpr uint32_t kHalfWrap = 0x80000000u;

}  // namespace

bool RtpToNtpEstimator::RtcpMeasurement::IsEqual(const RtcpMeasurement& other) const {
  // One sender report when either half matches.
  return (ntp_time.seconds == other.ntp_time.seconds &&
          ntp_time.fractions == other.ntp_time.fractions) ||
         unwrapped_rtp_timestamp == other.unwrapped_rtp_timestamp;
}

RtpToNtpEstimator::RtpToNtpEstimator() = default;
RtpToNtpEstimator::~RtpToNtpEstimator() = default;

int64_t RtpToNtpEstimator::Unwrap(uint32_t rtp_timestamp) {
  if (!has_last_unwrapped_) {
    has_last_unwrapped_ = true;
    last_unwrapped_ = rtp_timestamp;
    return last_unwrapped_;
  }
  const uint32_t low = static_cast<uint32_t>(last_unwrapped_);
  const uint32_t diff = rtp_timestamp - low;
  int64_t result = last_unwrapped_;
  if (diff == 0) {
    return result;
  } else if (diff < kHalfWrap || (diff == kHalfWrap && rtp_timestamp > low)) {
    result = last_unwrapped_ + diff;
  } else {
    // Older: back across a wrap, but never below 0.
    result = last_unwrapped_ + diff - kWrap;
    if (result < 0) result += kWrap;
  }
  last_unwrapped_ = result;
  return result;
}

bool RtpToNtpEstimator::UpdateMeasurements(uint32_t ntp_secs, uint32_t ntp_frac,
                                           uint32_t rtp_timestamp, bool* new_rtcp_sr) {
  *new_rtcp_sr = false;
  RtcpMeasurement measurement;
  measurement.ntp_time.seconds = ntp_secs;
  measurement.ntp_time.fractions = ntp_frac;
  measurement.unwrapped_rtp_timestamp = Unwrap(rtp_timestamp);
  for (const RtcpMeasurement& stored : measurements_) {
    if (stored.IsEqual(measurement)) return true;  // the same report again
  }
  if (ntp_secs == 0 && ntp_frac == 0) return false;

  bool invalid = false;
  if (!measurements_.empty()) {
    const RtcpMeasurement& newest = measurements_.front();
    const int64_t ntp_ms = measurement.ntp_time.ToMs();
    const int64_t newest_ntp_ms = newest.ntp_time.ToMs();
    if (ntp_ms <= newest_ntp_ms || ntp_ms > newest_ntp_ms + kMaxAllowedRtcpNtpIntervalMs) {
      invalid = true;
    } else if (measurement.unwrapped_rtp_timestamp <= newest.unwrapped_rtp_timestamp) {
      RTC_LOG(LS_WARNING) << "Newer RTCP SR report with older RTP timestamp, dropping";
      invalid = true;
    } else if (measurement.unwrapped_rtp_timestamp - newest.unwrapped_rtp_timestamp > kMaxRtpJump) {
      invalid = true;
    }
  }
  if (invalid) {
    if (++consecutive_invalid_samples_ < kMaxInvalidSamples) return false;
    RTC_LOG(LS_WARNING) << "Multiple consecutively invalid RTCP SR reports, clearing measurements.";
    measurements_.clear();
    params_ = Parameters();
  }
  consecutive_invalid_samples_ = 0;
  if (measurements_.size() == kMaxMeasurements) measurements_.pop_back();
  measurements_.push_front(measurement);
  *new_rtcp_sr = true;
  UpdateParameters();
  return true;
}

void RtpToNtpEstimator::UpdateParameters() {
  if (measurements_.size() < 2) return;
  double x_mean = 0.0;
  double y_mean = 0.0;
  for (const RtcpMeasurement& m : measurements_) {
    x_mean += static_cast<double>(m.unwrapped_rtp_timestamp);
    y_mean += static_cast<double>(m.ntp_time.ToMs());
  }
  const double n = static_cast<double>(measurements_.size());
  x_mean /= n;
  y_mean /= n;
  double variance = 0.0;
  double covariance = 0.0;
  for (const RtcpMeasurement& m : measurements_) {
    const double dx = static_cast<double>(m.unwrapped_rtp_timestamp) - x_mean;
    const double dy = static_cast<double>(m.ntp_time.ToMs()) - y_mean;
    variance += dx * dx;
    covariance += dx * dy;
  }
  if (std::fabs(variance) < 1e-8) return;
  const double slope = covariance / variance;
  // Reports only enter with both halves moving forward, so the slope is
  // positive.
  if (slope <= 0.0) return;
  params_.frequency_khz = 1.0 / slope;
  params_.offset_ms = y_mean - slope * x_mean;
  params_.valid = true;
}

bool RtpToNtpEstimator::Estimate(uint32_t rtp_timestamp, int64_t* ntp_timestamp_ms) {
  if (!params_.valid) return false;
  const int64_t unwrapped = Unwrap(rtp_timestamp);
  const double estimate =
      static_cast<double>(unwrapped) / params_.frequency_khz + params_.offset_ms + 0.5;
  // Before the NTP epoch, or beyond what 64 bits of milliseconds hold.
  if (estimate < 0 || estimate >= 9.2e18) return false;
  *ntp_timestamp_ms = static_cast<int64_t>(estimate);
  return true;
}

}  // namespace webrtc
