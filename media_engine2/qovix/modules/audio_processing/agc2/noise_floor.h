#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_NOISE_FLOOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_NOISE_FLOOR_H_

// The noise floor of gain controller 2, in dBFS: a frame-energy tracker that
// creeps up only on stationary frames after a hold time, falls quickly on
// quieter stationary frames and leaks down on non-stationary ones.
// Stationarity comes from a band-wise comparison of channel 0's 8 kHz power
// spectrum with a slowly tracked noise spectrum.
//
//   Agc2NoiseFloorTracker tracker(&dumper);
//   float noise_dbfs = tracker.levelFor(frame);  // every 10 ms frame
//
// Frames must be 10 ms at a multiple of 8 kHz, at most 480 samples per
// channel; others are refused (the estimate stays, one log line). Used on
// the capture thread only, through its owner.

#include <array>
#include <cstddef>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/aec/aec_rdft.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/agc2_common.h"

namespace webrtc {

class ApmDataDumper;

struct BiquadSection {
  float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f, y1 = 0.0f, y2 = 0.0f;

  void process(const float* in, size_t count, float* out);
};

class ClassifierDecimator {
 public:
  static constexpr size_t kMaxInput = 480;
  static constexpr size_t kOutput = 80;

  explicit ClassifierDecimator(ApmDataDumper* dumper);
  // False for a rate that is not a positive multiple of 8000 Hz up to
  // 48000 Hz (nothing changes then).
  bool initialise(int sample_rate_hz);
  // `count` is sample_rate / 100; writes kOutput samples.
  void decimate(const float* in, size_t count, float* out);

  const BiquadSection& filter() const { return filter_; }

 private:
  ApmDataDumper* const dumper_;
  int sample_rate_hz_ = 48000;
  int factor_ = 6;
  BiquadSection filter_;
  std::array<float, kMaxInput> work_{};
};

class ClassifierNoiseSpectrum {
 public:
  static constexpr size_t kBins = 65;
  static constexpr float kFloor = 100.0f;

  explicit ClassifierNoiseSpectrum(ApmDataDumper* dumper);
  void initialise();
  void update(const float* signal_spectrum, bool copy);
  const std::array<float, kBins>& spectrum() const { return noise_; }

 private:
  ApmDataDumper* const dumper_;
  std::array<float, kBins> noise_;
};

class StationarityClassifier {
 public:
  enum Type { kNonStationary = 0, kStationary = 1 };

  explicit StationarityClassifier(ApmDataDumper* dumper);
  // False, changing nothing, for a rate the decimator refuses.
  bool initialise(int sample_rate_hz);
  // One channel of sample_rate / 100 samples.
  Type analyze(const float* signal);

  const ClassifierNoiseSpectrum& noiseSpectrum() const { return noise_spectrum_; }
  const ClassifierDecimator& decimator() const { return decimator_; }

 private:
  static constexpr size_t kHistory = 48;
  static constexpr size_t kFftLength = 128;

  ApmDataDumper* const dumper_;
  ClassifierDecimator decimator_;
  std::vector<float> history_;
  ClassifierNoiseSpectrum noise_spectrum_;
  int sample_rate_hz_ = 48000;
  int copy_frames_left_ = 2;
  int confirm_count_ = 3;
  Type previous_type_ = kNonStationary;
  OouraFft128 fft_;
};

class Agc2NoiseFloorTracker {
 public:
  explicit Agc2NoiseFloorTracker(ApmDataDumper* dumper);

  float levelFor(const FloatFrameView& frame);

  float noiseEnergy() const { return noise_energy_; }
  int holdFrames() const { return hold_frames_; }
  int sampleRateHz() const { return sample_rate_hz_; }
  const StationarityClassifier& classifier() const { return classifier_; }

 private:
  void initialise(int sample_rate_hz);
  float currentLevel(size_t samples_per_channel) const;

  int sample_rate_hz_ = 48000;
  float energy_floor_;
  bool awaiting_first_frame_ = true;
  float noise_energy_ = 1.0f;
  int hold_frames_ = 0;
  StationarityClassifier classifier_;
  bool refusal_logged_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_NOISE_FLOOR_H_
