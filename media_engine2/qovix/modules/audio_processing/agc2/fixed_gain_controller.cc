#include "media_engine2/qovix/modules/audio_processing/agc2/fixed_gain_controller.h"

#include <algorithm>
#include <cmath>

namespace webrtc {
namespace {

// Gains this close to 1 (2^-15) leave the samples unmultiplied.
constexpr float kUnityLow = 0.9999695f;
constexpr float kUnityHigh = 1.0000305f;

}  // namespace

FixedGainController::FixedGainController(ApmDataDumper* dumper, const std::string& prefix)
    : limiter_(48000, dumper, prefix) {}

void FixedGainController::SetGain(float gain_db) {
  const float gain = std::pow(10.0f, gain_db / 20.0f);
  if (gain != gain_) limiter_.Reset();
  gain_ = gain;
}

int FixedGainController::SetSampleRate(int sample_rate_hz) {
  return limiter_.SetSampleRate(sample_rate_hz);
}

int FixedGainController::Process(const FloatFrameView& frame) {
  // Checked before the gain runs, so a refused frame is left untouched.
  if (!limiter_.Accepts(frame)) return kLimiterBadDataLength;
  const size_t n = frame.samples_per_channel;
  if (gain_ < kUnityLow || gain_ > kUnityHigh) {
    for (size_t ch = 0; ch < frame.num_channels; ++ch) {
      float* x = frame.channels[ch];
      for (size_t i = 0; i < n; ++i) x[i] *= gain_;
    }
  }
  limiter_.Process(frame);
  for (size_t ch = 0; ch < frame.num_channels; ++ch) {
    float* x = frame.channels[ch];
    for (size_t i = 0; i < n; ++i) x[i] = std::min(32767.0f, std::max(-32768.0f, x[i]));
  }
  return kLimiterOk;
}

std::unique_ptr<FixedGainController> fixedGainControllerForAgc2(ApmDataDumper* dumper) {
  return std::unique_ptr<FixedGainController>(new FixedGainController(dumper, "Agc2"));
}

}  // namespace webrtc
