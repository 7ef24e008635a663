#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_LIMITER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_LIMITER_H_

// The limiter of the fixed gain controller: a peak envelope per 1/20 of a
// 10 ms frame goes through a fixed piecewise-linear gain curve (identity up
// to -0.75 dBFS, a knee to +0.25 dBFS, a limiter region to +1 dBFS, 32768/v
// above), and the gains are interpolated per sample.
//
//   GainCurveLimiter limiter(48000, &dumper, "Agc2");
//   if (limiter.SetSampleRate(16000) != 0) ...;
//   limiter.Process(frame);   // 160 samples per channel
//
// Samples are floats in 16-bit scale.
// Thread: one at a time (the capture thread for gain controller 2, the
// mixing thread for the mixer).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace webrtc {

class ApmDataDumper;

namespace metrics {
class RtcHistogram;
}

// Planar float samples of one 10 ms frame; not owned, changed in place.
struct FloatFrameView {
  float* const* channels = nullptr;
  size_t num_channels = 0;
  size_t samples_per_channel = 0;
};

// Codes of the fixed gain controller and limiter.
enum LimiterError {
  kLimiterOk = 0,
  kLimiterBadSampleRate = -7,
  kLimiterBadDataLength = -8,
};

constexpr size_t kLimiterSubframes = 20;
constexpr size_t kLimiterMaxFrameLength = 480;  // 10 ms at 48 kHz

// Levels where the curve's regions start, in 16-bit scale.
constexpr float kLimiterKneeStart = 30057.297f;    // -0.75 dBFS
constexpr float kLimiterKneeEnd = 33724.844f;      // +0.25 dBFS
constexpr float kLimiterMaxInputLevel = 36766.3f;  // +1 dBFS

class LimiterGainCurve {
 public:
  enum Region { kIdentity = 0, kKnee, kLimiter, kSaturation };

  // `dumper` may be null. Histograms are "WebRTC.Audio.<prefix>.
  // FixedDigitalGainCurveRegion.<region>" (skipped while metrics are off).
  LimiterGainCurve(ApmDataDumper* dumper, const std::string& prefix);
  // Logs the run in progress and dumps the per-region look-up counts, when
  // there was any look-up.
  ~LimiterGainCurve();
  LimiterGainCurve(const LimiterGainCurve&) = delete;
  LimiterGainCurve& operator=(const LimiterGainCurve&) = delete;

  // The gain for a peak level `v`; counts the look-up in its region.
  float gainFor(float v);

  uint32_t lookups(Region region) const { return lookups_[region]; }
  Region currentRegion() const { return region_; }
  uint64_t regionRunLength() const { return run_length_; }

 private:
  void UpdateStats(float v);

  ApmDataDumper* const dumper_;
  std::array<metrics::RtcHistogram*, 4> histograms_{};
  std::array<uint32_t, 4> lookups_{};
  bool available_ = false;
  Region region_ = kIdentity;
  uint64_t run_length_ = 0;
};

class SubframePeakEnvelope {
 public:
  explicit SubframePeakEnvelope(int sample_rate_hz);
  // kLimiterBadSampleRate, keeping the previous rate, when 10 ms of the rate
  // is no whole number of samples divisible by 20 or above 480 samples
  // (44100 Hz is refused). The filter state is kept.
  int SetSampleRate(int sample_rate_hz);
  void Reset() { smoothed_level_ = 0.0f; }
  size_t frameLength() const { return frame_length_; }
  size_t subframeLength() const { return subframe_length_; }
  // The smoothed peak of each sub-frame of `frame`, whose length must be
  // frameLength() (the caller checks).
  void ComputeLevels(const FloatFrameView& frame, std::array<float, kLimiterSubframes>* levels);

 private:
  float smoothed_level_ = 0.0f;
  size_t frame_length_ = 0;
  size_t subframe_length_ = 0;
};

class GainCurveLimiter {
 public:
  GainCurveLimiter(int sample_rate_hz, ApmDataDumper* dumper, const std::string& prefix);
  int SetSampleRate(int sample_rate_hz) { return envelope_.SetSampleRate(sample_rate_hz); }
  // Forgets the decaying peak memory.
  void Reset() { envelope_.Reset(); }
  // kLimiterBadDataLength, leaving the frame alone, unless the frame has
  // samples and its length is the configured frame length (at most 480).
  int Process(const FloatFrameView& frame);
  // Whether Process takes `frame`.
  bool Accepts(const FloatFrameView& frame) const;

  const LimiterGainCurve& curve() const { return curve_; }
  const float* sampleGains() const { return sample_gains_.data(); }

 private:
  LimiterGainCurve curve_;
  SubframePeakEnvelope envelope_;
  std::array<float, kLimiterSubframes + 1> boundary_gains_{};
  std::array<float, kLimiterMaxFrameLength> sample_gains_{};
  float carried_gain_ = 1.0f;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_AGC2_LIMITER_H_
