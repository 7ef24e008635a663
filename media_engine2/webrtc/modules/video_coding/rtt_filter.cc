#include "media_engine2/webrtc/modules/video_coding/rtt_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace webrtc {

VCMRttFilter::VCMRttFilter() { Reset(); }

void VCMRttFilter::Reset() {
  got_non_zero_update_ = false;
  avg_rtt_ = 0;
  var_rtt_ = 0;
  max_rtt_ = 0;
  filt_fact_count_ = 1;
  jump_count_ = 0;
  drift_count_ = 0;
  std::fill(jump_buf_, jump_buf_ + kDetectThreshold, 0);
  std::fill(drift_buf_, drift_buf_ + kDetectThreshold, 0);
}

void VCMRttFilter::Update(int64_t rtt_ms) {
  if (!got_non_zero_update_) {
    if (rtt_ms == 0) return;
    got_non_zero_update_ = true;
  }
  rtt_ms = std::min(rtt_ms, kMaxRttMs);
  double filt_factor = 0;
  if (filt_fact_count_ > 1) {
    filt_factor = static_cast<double>(filt_fact_count_ - 1) / filt_fact_count_;
  }
  filt_fact_count_ = std::min(filt_fact_count_ + 1, kFilterFactorMax);
  const double old_avg = avg_rtt_;
  const double old_var = var_rtt_;
  avg_rtt_ = filt_factor * avg_rtt_ + (1 - filt_factor) * rtt_ms;
  var_rtt_ = filt_factor * var_rtt_ + (1 - filt_factor) * (rtt_ms - avg_rtt_) * (rtt_ms - avg_rtt_);
  max_rtt_ = std::max(rtt_ms, max_rtt_);
  if (!JumpDetection(rtt_ms)) {
    avg_rtt_ = old_avg;
    var_rtt_ = old_var;
    return;
  }
  DriftDetection(rtt_ms);
}

bool VCMRttFilter::JumpDetection(int64_t rtt_ms) {
  const double diff = avg_rtt_ - rtt_ms;
  if (std::fabs(diff) > kJumpStdDevs * std::sqrt(var_rtt_)) {
    const int diff_sign = diff >= 0 ? 1 : -1;
    const int jump_sign = jump_count_ >= 0 ? 1 : -1;
    if (diff_sign != jump_sign) jump_count_ = 0;
    if (std::abs(jump_count_) < kDetectThreshold) {
      jump_buf_[std::abs(jump_count_)] = rtt_ms;
      jump_count_ += diff_sign;
    }
    if (std::abs(jump_count_) >= kDetectThreshold) {
      ShortRttFilter(jump_buf_, std::abs(jump_count_));
      filt_fact_count_ = kDetectThreshold + 1;
      jump_count_ = 0;
    } else {
      return false;
    }
  } else {
    jump_count_ = 0;
  }
  return true;
}

void VCMRttFilter::DriftDetection(int64_t rtt_ms) {
  if (max_rtt_ - avg_rtt_ > kDriftStdDevs * std::sqrt(var_rtt_)) {
    if (drift_count_ < kDetectThreshold) {
      drift_buf_[drift_count_] = rtt_ms;
      drift_count_++;
    }
    if (drift_count_ >= kDetectThreshold) {
      ShortRttFilter(drift_buf_, drift_count_);
      filt_fact_count_ = kDetectThreshold + 1;
      drift_count_ = 0;
    }
  } else {
    drift_count_ = 0;
  }
}

void VCMRttFilter::ShortRttFilter(const int64_t* buffer, int length) {
  if (length == 0) return;
  max_rtt_ = 0;
  avg_rtt_ = 0;
  for (int i = 0; i < length; ++i) {
    max_rtt_ = std::max(max_rtt_, buffer[i]);
    avg_rtt_ += buffer[i];
  }
  avg_rtt_ /= length;
}

int64_t VCMRttFilter::RttMs() const { return static_cast<int64_t>(max_rtt_ + 0.5); }

}  // namespace webrtc
