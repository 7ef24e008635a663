#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_VAD_AUDIO_PROCESSOR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_VAD_AUDIO_PROCESSOR_H_

// Features of the gain control's voice activity detector. 10 ms blocks of
// 16 kHz audio are high-pass filtered and gathered three at a time; every
// third call measures the RMS of each 10 ms frame, decides whether the 30 ms
// are silence (against a level that follows the signal's loudness while the
// caller reports speech content), and for sound derives per frame a log
// pitch gain, a pitch frequency and the frequency of the first peak of an
// order-16 LPC envelope.
//
//   VadAudioProcessor features;
//   VadFeatures f;
//   features.ComputeFeatures(chunk, 160, audio_content, &f);
//   if (f.num_frames == 3 && !f.silence) ... f.log_pitch_gain[0..2] ...
//
// All working arrays live in the object or on the stack: nothing allocates
// after construction. Owned by the capture thread of its detector.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/modules/audio_processing/vad/pitch_analysis.h"
#include "media_engine2/webrtc/modules/audio_processing/vad/pole_zero_filter.h"

namespace webrtc {

struct VadFeatures {
  double log_pitch_gain[4] = {};
  double pitch_lag_hz[4] = {};
  double spectral_peak[4] = {};
  double rms[4] = {};
  size_t num_frames = 0;
  bool silence = false;
};

// Turns four lags and gains of 60-sample subframes into three log gains and
// three pitch frequencies of 10 ms frames (see the source for the weights).
void InterpolatePitchParameters(int sampling_rate, double* gains, const double* lags, size_t num_in,
                                size_t num_out, double* last_log_gain, double* last_lag,
                                double* log_pitch_gains, double* pitch_hz);

class VadAudioProcessor {
 public:
  static constexpr size_t kChunkSize = 160;
  static constexpr size_t kNumFrames = 3;
  static constexpr size_t kLpcOrder = 16;

  VadAudioProcessor();
  ~VadAudioProcessor();
  VadAudioProcessor(const VadAudioProcessor&) = delete;
  VadAudioProcessor& operator=(const VadAudioProcessor&) = delete;

  // 0, or -1 (frame count 0, nothing else changed) when `length` is not 160.
  // The frame count becomes 3 on every third call.
  int ComputeFeatures(const int16_t* frame, size_t length, double audio_content,
                      VadFeatures* features);

  // Steps of ComputeFeatures on the buffered block, for tests.
  void SpectralPeaks(double* peaks);
  void LpcPolynomials(double* lpc);

  double silence_level() const { return silence_level_; }
  // For tests: replaces the filtered audio of the current block.
  float* audio_buffer() { return audio_buffer_; }

 private:
  static constexpr size_t kHistory = 80;
  static constexpr size_t kBufferSize = kHistory + kNumFrames * kChunkSize;
  static constexpr size_t kFftSize = 512;

  int ip_[256] = {};
  float w_[256] = {};
  float audio_buffer_[kBufferSize] = {};
  size_t num_buffered_ = kHistory;
  double last_log_pitch_gain_ = -2.0;
  double last_pitch_lag_ = 50.0;
  double silence_level_ = 0.0;
  bool silence_level_started_ = false;
  std::unique_ptr<PitchAnalysisState> pitch_;
  std::unique_ptr<BandSplitState> band_split_;
  std::unique_ptr<PoleZeroFilter> high_pass_;
  float fft_scratch_[kFftSize] = {};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_PROCESSING_VAD_VAD_AUDIO_PROCESSOR_H_
