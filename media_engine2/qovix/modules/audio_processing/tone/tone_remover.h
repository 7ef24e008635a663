#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TONE_TONE_REMOVER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TONE_TONE_REMOVER_H_

// Finds steady tones (hum, whistles) in the noise spectrum that the noise
// suppressor learns, and cuts them out of the 16 kHz low band with notch
// filters; a harmonic series adds a low-pass filter and clears the high
// bands. A tone must hold for 256 frames (2.56 s) before its notch comes
// and be gone as long before it goes. Recording thread, under the module's
// capture lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace webrtc {

// 256 frames of one yes/no observation.
class FrameHistory {
 public:
  void Set(uint32_t frame, bool value);
  bool AllSet() const;
  bool AllClear() const;

 private:
  std::array<uint32_t, 8> words_{};
};

// A cascade of identical second-order sections.
struct ToneFilter {
  float frequency_hz = 0.0f;
  float g = 0.0f, b1 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  struct Section {
    float x2 = 0.0f, x1 = 0.0f, y2 = 0.0f, y1 = 0.0f;
  };
  std::vector<Section> sections;

  static ToneFilter Notch(float frequency_hz);
  static ToneFilter LowPass();
  void SetNotchCoefficients(float frequency_hz);
  void Run(int16_t* samples, size_t count);
};

class ToneRemover {
 public:
  static constexpr int kLowPassKey = 1023;

  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool enabled() const { return enabled_; }

  // One frame of the noise spectrum, 0 to 8000 Hz. Answers 0.
  int AnalyzeNoiseSpectrum(const float* spectrum, size_t bins);
  // Filters `band0` (the first channel's low band) in place and, while the
  // harmonic history is full, clears the `num_high_bands` bands above it.
  // Answers 0.
  int Process(int16_t* band0, size_t count, int16_t* const* high_bands, size_t num_high_bands);

  const std::map<int, ToneFilter>& filters() const { return filters_; }

 private:
  bool enabled_ = false;
  size_t bins_ = 0;
  FrameHistory harmonic_;
  std::vector<FrameHistory> strong_peak_;
  std::vector<FrameHistory> presence_;
  uint32_t frame_bit_ = 0;
  std::map<int, ToneFilter> filters_;  // by bin, the low-pass filter last
  int high_band_log_counter_ = 0;
  bool refusal_logged_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_TONE_TONE_REMOVER_H_
