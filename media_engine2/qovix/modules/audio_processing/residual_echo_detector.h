#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_H_

// How likely the processed capture signal still carries echo of the render
// signal: per 10 ms frame, the capture power is correlated with the render
// powers of the last 650 frames (6.5 s), and the best normalised covariance,
// weighted by a reliability that ramps in over thousands of frames, is the
// echo likelihood. The module serialises every call (capture lock).

#include <array>
#include <cstddef>
#include <vector>

#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"

namespace webrtc {

namespace echo_detector {

// Fixed-capacity ring of floats; a push into a full ring drops the oldest.
class CircularBuffer {
 public:
  explicit CircularBuffer(size_t capacity) : values_(capacity, 0.0f) {}
  void Push(float value);
  // False when empty.
  bool Pop(float* value);
  void Clear();
  size_t Size() const { return count_; }

 private:
  std::vector<float> values_;
  size_t next_ = 0;
  size_t count_ = 0;
};

// Exponentially weighted mean and variance (weight 0.001 per update).
class MeanVarianceEstimator {
 public:
  void Update(float value);
  float mean() const { return mean_; }
  float std_deviation() const;
  void Clear();

 private:
  float mean_ = 0.0f;
  float variance_ = 0.0f;
};

// Exponentially weighted covariance of two signals and its normalisation.
class NormalizedCovarianceEstimator {
 public:
  void Update(float x, float x_mean, float x_std, float y, float y_mean, float y_std);
  float normalized_cross_correlation() const { return normalized_cross_correlation_; }
  float covariance() const { return covariance_; }
  void Clear();

 private:
  float normalized_cross_correlation_ = 0.0f;
  float covariance_ = 0.0f;
};

// A maximum that decays by 1 % per update once it is a window old.
class MovingMax {
 public:
  explicit MovingMax(size_t window_size) : window_size_(window_size) {}
  void Update(float value);
  float max() const { return max_value_; }
  void Clear();

 private:
  float max_value_ = 0.0f;
  size_t counter_ = 0;
  size_t window_size_;
};

}  // namespace echo_detector

class ResidualEchoDetector : public EchoDetector {
 public:
  static constexpr size_t kLookbackFrames = 650;
  // Render frames waiting for their capture frame.
  static constexpr size_t kRenderBufferSize = 30;

  ResidualEchoDetector();
  ~ResidualEchoDetector() override = default;

  // The arguments are not used: the detector works on frame powers.
  void Initialize(int capture_sample_rate_hz, size_t num_capture_channels,
                  int render_sample_rate_hz, size_t num_render_channels) override;
  void AnalyzeRenderAudio(const float* samples, size_t count) override;
  void AnalyzeCaptureAudio(const float* samples, size_t count) override;
  Metrics GetMetrics() const override;

  // The lag of the last frame's best covariance, -1 when none was positive.
  int best_delay_for_testing() const { return best_delay_; }
  float reliability_for_testing() const { return reliability_; }

 private:
  bool first_capture_call_ = true;
  echo_detector::CircularBuffer render_buffer_{kRenderBufferSize};
  size_t frames_since_zero_buffer_size_ = 0;
  std::array<float, kLookbackFrames> render_power_{};
  std::array<float, kLookbackFrames> render_power_mean_{};
  std::array<float, kLookbackFrames> render_power_std_dev_{};
  std::vector<echo_detector::NormalizedCovarianceEstimator> covariances_;
  size_t next_insertion_index_ = 0;
  echo_detector::MeanVarianceEstimator render_statistics_;
  echo_detector::MeanVarianceEstimator capture_statistics_;
  float echo_likelihood_ = 0.0f;
  float reliability_ = 0.0f;
  echo_detector::MovingMax recent_likelihood_max_{1000};
  int best_delay_ = -1;
  int log_counter_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_RESIDUAL_ECHO_DETECTOR_H_
