#ifndef TESTING_AUDIO_SIMULATED_ANALOG_MIC_H_
#define TESTING_AUDIO_SIMULATED_ANALOG_MIC_H_

// A capture device with an analog volume of 0..255 for the gain control
// tests: it applies the level last set through its volume callbacks as a
// gain (the gain control manager's kLevelGainDb table, relative to a
// reference level) on 16-bit input, with clipping at full scale.
//
//   SimulatedAnalogMic mic(/*initial_level=*/128, /*reference_level=*/128);
//   mic.capture(frame, 480);            // in place, at the current level
//   manager.Process(...);               // may call mic.SetMicVolume(...)
//
// Used by one thread at a time.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "media_engine2/qovix/modules/audio_processing/agc/agc_manager_direct.h"

namespace qovix {
namespace testing {

class SimulatedAnalogMic : public webrtc::VolumeCallbacks {
 public:
  SimulatedAnalogMic(int initial_level, int reference_level)
      : level_(initial_level), reference_level_(reference_level) {}

  void SetMicVolume(int volume) override {
    level_ = volume;
    ++set_calls_;
  }
  int GetMicVolume() override { return level_; }

  // The gain of the current level over the reference one, in dB.
  int gainDb() const {
    const int level = std::min(255, std::max(0, level_));
    return webrtc::kLevelGainDb[level] - webrtc::kLevelGainDb[reference_level_];
  }
  void capture(int16_t* samples, size_t count) const {
    const float gain = std::pow(10.0f, static_cast<float>(gainDb()) / 20.0f);
    for (size_t i = 0; i < count; ++i) {
      const float v = std::round(samples[i] * gain);
      samples[i] = static_cast<int16_t>(std::min(32767.0f, std::max(-32768.0f, v)));
    }
  }

  int level() const { return level_; }
  int setCalls() const { return set_calls_; }

 private:
  int level_;
  const int reference_level_;
  int set_calls_ = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AUDIO_SIMULATED_ANALOG_MIC_H_
