#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_VOICE_DETECTOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_VOICE_DETECTOR_H_

// How likely a 10 ms frame is speech, and how loud channel 0 is: channel 0
// is resampled to 24 kHz, 42 features (spectral shape and its changes,
// pitch period and periodicity) feed the recurrent network.
//
//   Agc2VoiceDetector detector;
//   VoiceResult voice = detector.measure(frame);  // 10 ms at 8..48 kHz
//
// Thread: the capture thread only, through its owner.

#include <array>

#include "media_engine2/qovix/modules/audio_processing/agc2/agc2_common.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/recurrent_vad_network.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/vad_pitch_search.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/vad_spectral_analysis.h"
#include "media_engine2/webrtc/common_audio/resampler/push_resampler.h"

namespace webrtc {

constexpr int kVadFrame24k = 240;
using VadFeatureVector = std::array<float, kVadFeatures>;

// Order-4 LPC of the whole buffer with noise floor, lag window and
// bandwidth expansion, folded with a 0.8 pre-emphasis into 5 coefficients.
std::array<float, 5> lpcForPitchBuffer(const float* x);
// y[i] = x[i] + sum c[k] x[i - 1 - k], samples before the start taken as 0.
void inverseFilterResidual(const std::array<float, 5>& c, const float* x, float* y);

class VadFeatureExtractor {
 public:
  VadFeatureExtractor() = default;
  // True when the frame is silent (the features keep their old contents).
  bool extract(const float* frame_24k, VadFeatureVector* features);
  const PitchResult& lastPitch() const { return last_pitch_; }

 private:
  std::array<float, kVadBufferSize> pitch_buffer_{};
  std::array<float, kVadBufferSize> residual_{};
  VadPitchSearch pitch_search_;
  VadSpectralAnalysis spectral_;
  PitchResult last_pitch_;
  VadSpectralFeatures spectral_features_;
};

class Agc2VoiceDetector {
 public:
  Agc2VoiceDetector();
  explicit Agc2VoiceDetector(const VadModelData& model);
  Agc2VoiceDetector(const Agc2VoiceDetector&) = delete;
  Agc2VoiceDetector& operator=(const Agc2VoiceDetector&) = delete;

  // Frames other than 10 ms at 8, 16, 32 or 48 kHz give probability 0 and
  // the lowest levels, with no state change.
  VoiceResult measure(const FloatFrameView& frame);

  const VadFeatureVector& features() const { return features_; }
  bool standInModel() const { return network_.standIn(); }

 private:
  RecurrentVadNetwork network_;
  VadFeatureExtractor extractor_;
  PushResampler<float> resampler_;
  std::array<float, kVadFrame24k> frame_24k_{};
  VadFeatureVector features_{};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_VOICE_DETECTOR_H_
