#include "media_engine2/qovix/modules/audio_processing/residual_echo_detector.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {

namespace echo_detector {

namespace {
// Each update keeps 0.999 of the old value and adds 0.001 of the new.
constexpr float kKeep = 0.999f;
constexpr float kAlpha = 0.001f;
}  // namespace

void CircularBuffer::Push(float value) {
  values_[next_] = value;
  next_ = (next_ + 1) % values_.size();
  if (count_ < values_.size()) ++count_;
}

bool CircularBuffer::Pop(float* value) {
  if (count_ == 0) return false;
  *value = values_[(next_ + values_.size() - count_) % values_.size()];
  --count_;
  return true;
}

void CircularBuffer::Clear() {
  std::fill(values_.begin(), values_.end(), 0.0f);
  next_ = 0;
  count_ = 0;
}

void MeanVarianceEstimator::Update(float value) {
  mean_ = kKeep * mean_ + kAlpha * value;
  variance_ = kKeep * variance_ + kAlpha * (value - mean_) * (value - mean_);
}

float MeanVarianceEstimator::std_deviation() const { return std::sqrt(variance_); }

void MeanVarianceEstimator::Clear() {
  mean_ = 0.0f;
  variance_ = 0.0f;
}

void NormalizedCovarianceEstimator::Update(float x, float x_mean, float x_std, float y,
                                           float y_mean, float y_std) {
  covariance_ = kKeep * covariance_ + kAlpha * (x - x_mean) * (y - y_mean);
  normalized_cross_correlation_ = covariance_ / (x_std * y_std + 0.0001f);
}

void NormalizedCovarianceEstimator::Clear() {
  normalized_cross_correlation_ = 0.0f;
  covariance_ = 0.0f;
}

void MovingMax::Update(float value) {
  if (counter_ + 1 < window_size_) {
    ++counter_;
  } else {
    max_value_ *= 0.99f;
  }
  if (value > max_value_) {
    max_value_ = value;
    counter_ = 0;
  }
}

void MovingMax::Clear() {
  max_value_ = 0.0f;
  counter_ = 0;
}

}  // namespace echo_detector

namespace {

float Power(const float* samples, size_t count) {
  if (count == 0) return 0.0f;
  float sum = 0.0f;
  for (size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
  return sum / static_cast<float>(count);
}

constexpr int kMaxLogLines = 5;

}  // namespace

ResidualEchoDetector::ResidualEchoDetector() : covariances_(kLookbackFrames) {}

void ResidualEchoDetector::Initialize(int /*capture_sample_rate_hz*/,
                                      size_t /*num_capture_channels*/,
                                      int /*render_sample_rate_hz*/,
                                      size_t /*num_render_channels*/) {
  render_buffer_.Clear();
  render_power_.fill(0.0f);
  render_power_mean_.fill(0.0f);
  render_power_std_dev_.fill(0.0f);
  render_statistics_.Clear();
  capture_statistics_.Clear();
  recent_likelihood_max_.Clear();
  for (auto& covariance : covariances_) covariance.Clear();
  echo_likelihood_ = 0.0f;
  next_insertion_index_ = 0;
  reliability_ = 0.0f;
}

void ResidualEchoDetector::AnalyzeRenderAudio(const float* samples, size_t count) {
  if (render_buffer_.Size() == 0) {
    frames_since_zero_buffer_size_ = 0;
  } else if (render_buffer_.Size() >= kRenderBufferSize) {
    // Render frames without capture frames to match: drop the oldest.
    float dropped = 0.0f;
    render_buffer_.Pop(&dropped);
    frames_since_zero_buffer_size_ = 0;
  }
  ++frames_since_zero_buffer_size_;
  render_buffer_.Push(Power(samples, count));
}

void ResidualEchoDetector::AnalyzeCaptureAudio(const float* samples, size_t count) {
  if (first_capture_call_) {
    // Render frames that arrived before capture started have no partner.
    render_buffer_.Clear();
    first_capture_call_ = false;
  }
  float render_power = 0.0f;
  if (!render_buffer_.Pop(&render_power)) return;

  render_statistics_.Update(render_power);
  render_power_[next_insertion_index_] = render_power;
  render_power_mean_[next_insertion_index_] = render_statistics_.mean();
  render_power_std_dev_[next_insertion_index_] = render_statistics_.std_deviation();

  const float capture_power = Power(samples, count);
  capture_statistics_.Update(capture_power);
  const float capture_mean = capture_statistics_.mean();
  const float capture_std = capture_statistics_.std_deviation();

  echo_likelihood_ = 0.0f;
  best_delay_ = -1;
  size_t read_index = next_insertion_index_;
  for (size_t delay = 0; delay < kLookbackFrames; ++delay) {
    echo_detector::NormalizedCovarianceEstimator& covariance = covariances_[delay];
    covariance.Update(capture_power, capture_mean, capture_std, render_power_[read_index],
                      render_power_mean_[read_index], render_power_std_dev_[read_index]);
    read_index = read_index > 0 ? read_index - 1 : kLookbackFrames - 1;
    if (covariance.normalized_cross_correlation() > echo_likelihood_) {
      echo_likelihood_ = covariance.normalized_cross_correlation();
      best_delay_ = static_cast<int>(delay);
    }
  }

  if (echo_likelihood_ > 1.1f && best_delay_ != -1 && log_counter_ < kMaxLogLines) {
    const size_t slot =
        (kLookbackFrames + next_insertion_index_ - static_cast<size_t>(best_delay_)) %
        kLookbackFrames;
    RTC_LOG(LS_ERROR) << "AnalyzeCaptureAudio: Echo detector internal state: {Echo likelihood: "
                      << static_cast<double>(echo_likelihood_) << ", Best Delay: " << best_delay_
                      << ", Covariance: "
                      << static_cast<double>(covariances_[best_delay_].covariance())
                      << ", Last capture power: " << static_cast<double>(capture_power)
                      << ", Capture mean: " << static_cast<double>(capture_mean)
                      << ", Capture_standard deviation: " << static_cast<double>(capture_std)
                      << ", Last render power: " << static_cast<double>(render_power_[slot])
                      << ", Render mean: " << static_cast<double>(render_power_mean_[slot])
                      << ", Render standard deviation: "
                      << static_cast<double>(render_power_std_dev_[slot])
                      << ", Reliability: " << static_cast<double>(reliability_) << "}";
    ++log_counter_;
  }

  reliability_ = 0.999f * reliability_ + 0.001f;
  echo_likelihood_ = std::min(echo_likelihood_ * reliability_, 1.0f);

  static std::atomic<metrics::RtcHistogram*> histogram{nullptr};
  metrics::HistogramAddCounts(&histogram, "WebRTC.Audio.ResidualEchoDetector.EchoLikelihood", 0,
                              100, 100, static_cast<int>(echo_likelihood_ * 100));

  recent_likelihood_max_.Update(echo_likelihood_);
  next_insertion_index_ =
      next_insertion_index_ + 1 < kLookbackFrames ? next_insertion_index_ + 1 : 0;
}

EchoDetector::Metrics ResidualEchoDetector::GetMetrics() const {
  Metrics metrics;
  metrics.echo_likelihood = echo_likelihood_;
  metrics.echo_likelihood_recent_max = recent_likelihood_max_.max();
  return metrics;
}

}  // namespace webrtc
