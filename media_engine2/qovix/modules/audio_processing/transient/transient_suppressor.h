#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_SUPPRESSOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_SUPPRESSOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/transient/transient_detector.h"

namespace webrtc {

// Removes keyboard clicks from the capture signal. Key presses arm it; while
// it is on, spectral peaks that rise above a running spectral mean are pulled
// back towards it. The output is delayed by the analysis overlap whether or
// not suppression is on. Virtual so that the module's tests can record the
// calls.
// Thread: the module's capture thread.
class TransientSuppressor {
 public:
  TransientSuppressor();
  virtual ~TransientSuppressor();

  // 0, or -1 for a rate other than 8, 16, 32 or 48 kHz or no channel; every
  // later Suppress then fails until an initialisation succeeds.
  virtual int Initialize(int sample_rate_hz, int detection_rate_hz, size_t num_channels);

  // Processes `data` (channel after channel, `data_length` samples each) in
  // place. -1, with nothing touched, when the lengths or channel count differ
  // from the initialised ones, data is null or the voice probability is
  // outside [0, 1]. Detection data defaults to channel 0; the reference is the
  // keyboard microphone, when the device has one.
  virtual int Suppress(float* data, size_t data_length, size_t num_channels,
                       const float* detection_data, size_t detection_length,
                       const float* reference_data, size_t reference_length,
                       float voice_probability, bool key_pressed);

  bool suppression_enabled() const { return suppression_enabled_; }
  bool detection_enabled() const { return detection_enabled_; }
  // Samples by which the output trails the input.
  size_t delay_samples() const { return analysis_length_ - data_length_; }
  float detector_smoothed() const { return detector_smoothed_; }

 private:
  void UpdateKeypress(bool key_pressed);
  void UpdateRestoration(float voice_probability);
  void UpdateBuffers(const float* data);
  void Suppress(float* in, float* spectral_mean, float* out);
  void HardRestoration(float* spectral_mean);
  void SoftRestoration(float* spectral_mean);

  std::unique_ptr<TransientDetector> detector_;
  size_t data_length_ = 0;
  size_t detection_length_ = 0;
  size_t analysis_length_ = 0;
  size_t buffer_delay_ = 0;
  size_t complex_analysis_length_ = 0;
  size_t num_channels_ = 0;
  std::vector<float> in_buffer_;
  std::vector<float> out_buffer_;
  std::vector<int> ip_;
  std::vector<float> wfft_;
  std::vector<float> spectral_mean_;
  std::vector<float> fft_buffer_;
  std::vector<float> magnitudes_;
  std::vector<float> mean_factor_;
  std::vector<float> window_;
  float detector_smoothed_ = 0.0f;
  int keypress_counter_ = 0;
  int chunks_since_keypress_ = 0;
  bool detection_enabled_ = false;
  bool suppression_enabled_ = false;
  bool use_hard_restoration_ = false;
  int chunks_since_voice_change_ = 0;
  uint32_t seed_ = 182;
  bool using_reference_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TRANSIENT_TRANSIENT_SUPPRESSOR_H_
