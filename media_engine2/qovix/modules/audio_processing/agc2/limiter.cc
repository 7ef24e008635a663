#include "media_engine2/qovix/modules/audio_processing/agc2/limiter.h"

#include <algorithm>
#include <cmath>

#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr int kSegments = 32;
// Start level, slope and offset of each segment: the gain at level v in
// segment k is m[k] * v + q[k].
constexpr float kX[kSegments] = {
    30057.2969f, 30148.9863f, 30240.6758f, 30424.0527f, 30607.4297f, 30790.8066f, 30974.1836f,
    31157.5605f, 31340.9395f, 31524.3164f, 31707.6934f, 31891.0703f, 32074.4473f, 32257.8242f,
    32441.2012f, 32624.5801f, 32807.957f,  32991.332f,  33174.7109f, 33358.0898f, 33541.4648f,
    33724.8438f, 33819.5352f, 34009.5391f, 34200.0586f, 34389.8164f, 34674.4883f, 35054.375f,
    35434.8633f, 35814.8164f, 36195.168f,  36575.0312f};
constexpr float kM[kSegments] = {
    -3.51523568e-07f, -1.05025163e-06f, -2.08521374e-06f, -3.44300474e-06f, -4.77384947e-06f,
    -6.07737593e-06f, -7.35325784e-06f, -8.60121963e-06f, -9.82101301e-06f, -1.10124338e-05f,
    -1.21753264e-05f, -1.33095691e-05f, -1.44150754e-05f, -1.54917925e-05f, -1.65397068e-05f,
    -1.75588284e-05f, -1.85491845e-05f, -1.95108678e-05f, -2.04439802e-05f, -2.13486273e-05f,
    -2.22249691e-05f, -2.26537468e-05f, -2.24257092e-05f, -2.22012204e-05f, -2.19802096e-05f,
    -2.1762602e-05f,  -2.13373169e-05f, -2.09248192e-05f, -2.0524596e-05f,  -2.01361545e-05f,
    -1.97590307e-05f, -1.9392779e-05f};
constexpr float kQ[kSegments] = {
    1.01056588f, 1.03163183f, 1.06292975f, 1.10423923f, 1.14497304f, 1.18510962f, 1.22462904f,
    1.26351249f, 1.30174196f, 1.33930063f, 1.37617326f, 1.41234553f, 1.44780397f, 1.48253655f,
    1.51653218f, 1.54978061f, 1.58227217f, 1.61399937f, 1.64495504f, 1.67513239f, 1.70452619f,
    1.71898663f, 1.7112745f,  1.70363975f, 1.69608116f, 1.68859768f, 1.67385113f, 1.65939128f,
    1.64520943f, 1.63129747f, 1.61764741f, 1.60425174f};

constexpr float kDecay = 0.9998849f;
constexpr float kFullScale = 32768.0f;

const char* const kRegionNames[4] = {"Identity", "Knee", "Limiter", "Saturation"};
const char* const kDumpNames[4] = {
    "agc2_interp_gain_curve_lookups_identity", "agc2_interp_gain_curve_lookups_knee",
    "agc2_interp_gain_curve_lookups_limiter", "agc2_interp_gain_curve_lookups_saturation"};

// A rate is usable when its 10 ms frame splits into 20 whole sub-frames and
// fits the per-sample gain array.
bool UsableRate(int sample_rate_hz) {
  if (sample_rate_hz <= 0 || (sample_rate_hz * 10) % 1000 != 0) return false;
  const size_t frame = static_cast<size_t>(sample_rate_hz) * 10 / 1000;
  return frame % kLimiterSubframes == 0 && frame <= kLimiterMaxFrameLength;
}

}  // namespace

LimiterGainCurve::LimiterGainCurve(ApmDataDumper* dumper, const std::string& prefix)
    : dumper_(dumper) {
  for (int r = 0; r < 4; ++r) {
    histograms_[r] = metrics::HistogramFactoryGetCounts(
        "WebRTC.Audio." + prefix + ".FixedDigitalGainCurveRegion." + kRegionNames[r], 1, 10000, 50);
  }
}

LimiterGainCurve::~LimiterGainCurve() {
  if (!available_) return;
  if (dumper_ != nullptr) {
    for (int r = 0; r < 4; ++r) dumper_->dumpRaw(kDumpNames[r], static_cast<int32_t>(lookups_[r]));
  }
  if (histograms_[region_] != nullptr) {
    metrics::HistogramAdd(histograms_[region_], static_cast<int>(run_length_ / 100));
  }
}

void LimiterGainCurve::UpdateStats(float v) {
  available_ = true;
  Region region = kSaturation;
  if (v < kLimiterKneeStart) {
    region = kIdentity;
  } else if (v < kLimiterKneeEnd) {
    region = kKnee;
  } else if (v < kLimiterMaxInputLevel) {
    region = kLimiter;
  }
  ++lookups_[region];
  if (region == region_) {
    ++run_length_;
    return;
  }
  if (histograms_[region_] != nullptr) {
    metrics::HistogramAdd(histograms_[region_], static_cast<int>(run_length_ / 100));
  }
  run_length_ = 0;
  region_ = region;
}

float LimiterGainCurve::gainFor(float v) {
  UpdateStats(v);
  if (v <= kLimiterKneeStart) return 1.0f;
  if (v >= kLimiterMaxInputLevel) return kFullScale / v;
  const float* first = std::lower_bound(kX, kX + kSegments, v);
  const int k = first == kX + kSegments ? kSegments : static_cast<int>(first - kX);
  return kM[k - 1] * v + kQ[k - 1];
}

SubframePeakEnvelope::SubframePeakEnvelope(int sample_rate_hz) {
  if (SetSampleRate(sample_rate_hz) != kLimiterOk) SetSampleRate(48000);
}

int SubframePeakEnvelope::SetSampleRate(int sample_rate_hz) {
  if (!UsableRate(sample_rate_hz)) return kLimiterBadSampleRate;
  frame_length_ = static_cast<size_t>(sample_rate_hz) * 10 / 1000;
  subframe_length_ = frame_length_ / kLimiterSubframes;
  return kLimiterOk;
}

void SubframePeakEnvelope::ComputeLevels(const FloatFrameView& frame,
                                         std::array<float, kLimiterSubframes>* levels) {
  std::array<float, kLimiterSubframes>& env = *levels;
  env.fill(0.0f);
  for (size_t ch = 0; ch < frame.num_channels; ++ch) {
    const float* x = frame.channels[ch];
    for (size_t j = 0; j < kLimiterSubframes; ++j) {
      for (size_t i = 0; i < subframe_length_; ++i) {
        env[j] = std::max(env[j], std::fabs(x[j * subframe_length_ + i]));
      }
    }
  }
  // A rise takes effect one sub-frame early, so the gain never drops late.
  for (size_t j = 0; j + 1 < kLimiterSubframes; ++j) {
    if (env[j] < env[j + 1]) env[j] = env[j + 1];
  }
  for (size_t j = 0; j < kLimiterSubframes; ++j) {
    if (env[j] <= smoothed_level_) env[j] = smoothed_level_ * kDecay + env[j] * (1.0f - kDecay);
    smoothed_level_ = env[j];
  }
}

GainCurveLimiter::GainCurveLimiter(int sample_rate_hz, ApmDataDumper* dumper,
                                   const std::string& prefix)
    : curve_(dumper, prefix), envelope_(sample_rate_hz) {}

bool GainCurveLimiter::Accepts(const FloatFrameView& frame) const {
  const size_t n = frame.samples_per_channel;
  if (n == 0 || n != envelope_.frameLength() || n > kLimiterMaxFrameLength ||
      (frame.num_channels > 0 && frame.channels == nullptr)) {
    return false;
  }
  for (size_t ch = 0; ch < frame.num_channels; ++ch) {
    if (frame.channels[ch] == nullptr) return false;
  }
  return true;
}

int GainCurveLimiter::Process(const FloatFrameView& frame) {
  if (!Accepts(frame)) return kLimiterBadDataLength;
  const size_t n = frame.samples_per_channel;
  std::array<float, kLimiterSubframes> levels;
  envelope_.ComputeLevels(frame, &levels);
  boundary_gains_[0] = carried_gain_;
  for (size_t j = 0; j < kLimiterSubframes; ++j) boundary_gains_[j + 1] = curve_.gainFor(levels[j]);

  const size_t s = n / kLimiterSubframes;
  size_t first = 0;
  if (boundary_gains_[0] > boundary_gains_[1]) {
    // A drop in the first sub-frame follows a steep power curve, so the
    // attack lands within one sub-frame without a linear ramp's overshoot.
    const float drop = boundary_gains_[0] - boundary_gains_[1];
    for (size_t i = 0; i < s; ++i) {
      const float t = 1.0f - static_cast<float>(i) / static_cast<float>(s);
      const float t2 = t * t;
      const float t4 = t2 * t2;
      sample_gains_[i] = t4 * t4 * drop + boundary_gains_[1];
    }
    first = 1;
  }
  for (size_t j = first; j < kLimiterSubframes; ++j) {
    const float step = (boundary_gains_[j + 1] - boundary_gains_[j]) / static_cast<float>(s);
    for (size_t i = 0; i < s; ++i) {
      sample_gains_[j * s + i] = boundary_gains_[j] + static_cast<float>(i) * step;
    }
  }
  for (size_t ch = 0; ch < frame.num_channels; ++ch) {
    float* x = frame.channels[ch];
    for (size_t t = 0; t < n; ++t) x[t] *= sample_gains_[t];
  }
  carried_gain_ = boundary_gains_[kLimiterSubframes];
  return kLimiterOk;
}

}  // namespace webrtc
