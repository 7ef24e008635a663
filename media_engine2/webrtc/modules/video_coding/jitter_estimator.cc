#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

VCMJitterEstimator::VCMJitterEstimator(const Clock* clock) : clock_(clock) { Reset(); }

VCMJitterEstimator::~VCMJitterEstimator() = default;

void VCMJitterEstimator::Reset() {
  theta_[0] = 1 / (512e3 / 8);
  theta_[1] = 0;
  var_noise_ = 4.0;
  theta_cov_[0][0] = 1e-4;
  theta_cov_[1][1] = 1e2;
  theta_cov_[0][1] = theta_cov_[1][0] = 0;
  q_cov_[0][0] = 2.5e-10;
  q_cov_[1][1] = 1e-10;
  q_cov_[0][1] = q_cov_[1][0] = 0;
  avg_frame_size_ = 500;
  max_frame_size_ = 500;
  var_frame_size_ = 100;
  fs_sum_ = 0;
  fs_count_ = 0;
  last_update_us_ = -1;
  prev_estimate_ = -1.0;
  prev_frame_size_ = 0;
  avg_noise_ = 0.0;
  alpha_count_ = 1;
  filter_jitter_estimate_ = 0.0;
  startup_count_ = 0;
  nack_count_ = 0;
  rtt_filter_.Reset();
  frame_intervals_us_.clear();
  frame_intervals_sum_us_ = 0;
}

void VCMJitterEstimator::UpdateEstimate(int64_t frame_delay_ms, uint32_t frame_size_bytes,
                                        bool incomplete_frame) {
  if (frame_size_bytes == 0) return;
  const int32_t delta_fs =
      static_cast<int32_t>(static_cast<int64_t>(frame_size_bytes) - prev_frame_size_);
  if (fs_count_ < kFsAccuStartupSamples) {
    fs_sum_ += frame_size_bytes;
    fs_count_++;
  } else if (fs_count_ == kFsAccuStartupSamples) {
    avg_frame_size_ = static_cast<double>(fs_sum_) / fs_count_;
    fs_count_++;
  }
  if (!incomplete_frame || frame_size_bytes > avg_frame_size_) {
    const double avg = kPhi * avg_frame_size_ + (1 - kPhi) * frame_size_bytes;
    if (frame_size_bytes < avg_frame_size_ + 2 * std::sqrt(var_frame_size_)) {
      // Key-frame-sized frames stay out of the average.
      avg_frame_size_ = avg;
    }
    var_frame_size_ = std::max(
        kPhi * var_frame_size_ + (1 - kPhi) * (frame_size_bytes - avg) * (frame_size_bytes - avg),
        1.0);
  }
  max_frame_size_ = std::max(kPsi * max_frame_size_, static_cast<double>(frame_size_bytes));

  const uint32_t old_prev = prev_frame_size_;
  prev_frame_size_ = frame_size_bytes;
  if (old_prev == 0) return;

  const double deviation = DeviationFromExpectedDelay(frame_delay_ms, delta_fs);
  if (std::fabs(deviation) < kNumStdDevDelayOutlier * std::sqrt(var_noise_) ||
      frame_size_bytes >
          avg_frame_size_ + kNumStdDevFrameSizeOutlier * std::sqrt(var_frame_size_)) {
    EstimateRandomJitter(deviation, incomplete_frame);
    if ((!incomplete_frame || deviation >= 0.0) && delta_fs > -0.25 * max_frame_size_) {
      KalmanEstimateChannel(frame_delay_ms, delta_fs);
    }
  } else {
    const int n_std_dev = deviation >= 0 ? kNumStdDevDelayOutlier : -kNumStdDevDelayOutlier;
    EstimateRandomJitter(n_std_dev * std::sqrt(var_noise_), incomplete_frame);
  }
  if (startup_count_ >= kStartupDelaySamples) {
    PostProcessEstimate();
  } else {
    startup_count_++;
  }
}

void VCMJitterEstimator::FrameNacked() {
  if (nack_count_ < kNackLimit) nack_count_++;
}

void VCMJitterEstimator::UpdateRtt(int64_t rtt_ms) { rtt_filter_.Update(rtt_ms); }

void VCMJitterEstimator::KalmanEstimateChannel(int64_t frame_delay_ms,
                                               int32_t delta_frame_size_bytes) {
  theta_cov_[0][0] += q_cov_[0][0];
  theta_cov_[0][1] += q_cov_[0][1];
  theta_cov_[1][0] += q_cov_[1][0];
  theta_cov_[1][1] += q_cov_[1][1];
  if (max_frame_size_ < 1.0) return;

  const double ds = delta_frame_size_bytes;
  const double sigma = std::max(
      (300.0 * std::exp(-std::fabs(ds) / max_frame_size_) + 1) * std::sqrt(var_noise_), 1.0);
  const double mh0 = theta_cov_[0][0] * ds + theta_cov_[0][1];
  const double mh1 = theta_cov_[1][0] * ds + theta_cov_[1][1];
  const double h_mh = mh0 * ds + mh1;
  const double den = h_mh + sigma;
  if (std::fabs(den) < 1e-9) return;

  const double k0 = mh0 / den;
  const double k1 = mh1 / den;
  const double residual = static_cast<double>(frame_delay_ms) - (theta_[0] * ds + theta_[1]);
  theta_[0] += k0 * residual;
  theta_[1] += k1 * residual;
  if (theta_[0] < kThetaLow) theta_[0] = kThetaLow;

  const double t00 = theta_cov_[0][0];
  const double t01 = theta_cov_[0][1];
  theta_cov_[0][0] = (1 - k0 * ds) * t00 - k0 * theta_cov_[1][0];
  theta_cov_[0][1] = (1 - k0 * ds) * t01 - k0 * theta_cov_[1][1];
  theta_cov_[1][0] = theta_cov_[1][0] * (1 - k1) - k1 * ds * t00;
  theta_cov_[1][1] = theta_cov_[1][1] * (1 - k1) - k1 * ds * t01;
}

double VCMJitterEstimator::DeviationFromExpectedDelay(int64_t frame_delay_ms,
                                                      int32_t delta_frame_size_bytes) const {
  return static_cast<double>(frame_delay_ms) - (theta_[0] * delta_frame_size_bytes + theta_[1]);
}

double VCMJitterEstimator::MeanFrameIntervalUs() const {
  if (frame_intervals_us_.empty()) return 0;
  return static_cast<double>(frame_intervals_sum_us_) / frame_intervals_us_.size();
}

void VCMJitterEstimator::EstimateRandomJitter(double d_dt, bool incomplete_frame) {
  const int64_t now_us = clock_->TimeInMicroseconds();
  if (last_update_us_ != -1) {
    frame_intervals_us_.push_back(now_us - last_update_us_);
    frame_intervals_sum_us_ += now_us - last_update_us_;
    if (frame_intervals_us_.size() > kFrameIntervalWindow) {
      frame_intervals_sum_us_ -= frame_intervals_us_.front();
      frame_intervals_us_.pop_front();
    }
  }
  last_update_us_ = now_us;
  if (alpha_count_ == 0) return;

  double alpha = static_cast<double>(alpha_count_ - 1) / alpha_count_;
  alpha_count_ = std::min(alpha_count_ + 1, kAlphaCountMax);
  const double mean_us = MeanFrameIntervalUs();
  if (LowRateExperimentEnabled() && mean_us != 0) {
    // Fewer frames per second than the 30 the filter is tuned for: each
    // sample weighs more.
    const double fps = std::min(1e6 / mean_us, kMaxFramerateEstimate);
    if (fps > 0.0) {
      double rate_scale = 30.0 / fps;
      if (alpha_count_ < kStartupDelaySamples) {
        rate_scale = (alpha_count_ * rate_scale + (kStartupDelaySamples - alpha_count_)) /
                     kStartupDelaySamples;
      }
      alpha = std::pow(alpha, rate_scale);
    }
  }
  const double avg_noise = alpha * avg_noise_ + (1 - alpha) * d_dt;
  const double var_noise =
      alpha * var_noise_ + (1 - alpha) * (d_dt - avg_noise_) * (d_dt - avg_noise_);
  if (!incomplete_frame || var_noise > var_noise_) {
    avg_noise_ = avg_noise;
    var_noise_ = var_noise;
  }
  if (var_noise_ < 1.0) var_noise_ = 1.0;
}

double VCMJitterEstimator::NoiseThreshold() const {
  return std::max(kNoiseStdDevs * std::sqrt(var_noise_) - kNoiseStdDevOffset, 1.0);
}

double VCMJitterEstimator::CalculateEstimate() {
  double ret = theta_[0] * (max_frame_size_ - avg_frame_size_) + NoiseThreshold();
  if (ret < 1.0) ret = prev_estimate_ <= 0.01 ? 1.0 : prev_estimate_;
  if (ret > kMaxEstimateMs) ret = kMaxEstimateMs;
  prev_estimate_ = ret;
  return ret;
}

void VCMJitterEstimator::PostProcessEstimate() { filter_jitter_estimate_ = CalculateEstimate(); }

int VCMJitterEstimator::GetJitterEstimate(double rtt_multiplier) {
  double jitter_ms = std::max(filter_jitter_estimate_, CalculateEstimate() + kOsJitterMs);
  if (nack_count_ >= kNackLimit) jitter_ms += rtt_filter_.RttMs() * rtt_multiplier;
  if (LowRateExperimentEnabled()) {
    const double mean_us = MeanFrameIntervalUs();
    if (mean_us == 0) return static_cast<int>(jitter_ms);
    const double fps = 1e6 / mean_us;
    // Below 5 fps the decoder renders as soon as it can; from 5 to 10 fps the
    // delay fades in.
    if (fps < 5.0) return 0;
    if (fps < 10.0) jitter_ms *= (fps - 5.0) * 0.2;
  }
  return static_cast<int>(jitter_ms + 0.5);
}

bool VCMJitterEstimator::LowRateExperimentEnabled() {
  if (low_rate_experiment_ == Experiment::kUnknown) {
    const bool disabled = FindFieldTrial("WebRTC-ReducedJitterDelay") == "Disabled";
    low_rate_experiment_ = disabled ? Experiment::kDisabled : Experiment::kEnabled;
  }
  return low_rate_experiment_ == Experiment::kEnabled;
}

}  // namespace webrtc
