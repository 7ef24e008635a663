#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_GAIN_CONTROLLER2_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_GAIN_CONTROLLER2_H_

// The second-generation gain controller of the capture path: an optional
// adaptive digital gain followed by a fixed gain with limiter, both on the
// full-band float signal after every other level-changing stage.
//
//   GainController2Impl controller;
//   controller.ApplyConfig(config.gain_controller2);
//   controller.Initialize(48000);
//   controller.NotifyAnalogLevel(level);   // every capture frame
//   controller.Process(&capture);
//
// The module calls it under its capture lock; it takes no lock itself.

#include <memory>
#include <string>

#include "media_engine2/qovix/modules/audio_processing/agc2/adaptive_gain.h"
#include "media_engine2/qovix/modules/audio_processing/agc2/fixed_gain_controller.h"
#include "media_engine2/qovix/modules/audio_processing/apm_submodules.h"
#include "media_engine2/qovix/modules/audio_processing/logging/apm_data_dumper.h"

namespace webrtc {

class GainController2Impl : public GainController2 {
 public:
  GainController2Impl();
  ~GainController2Impl() override;
  GainController2Impl(const GainController2Impl&) = delete;
  GainController2Impl& operator=(const GainController2Impl&) = delete;

  void Initialize(int sample_rate_hz) override;
  void ApplyConfig(const ApmConfig::GainController2& config) override;
  void NotifyAnalogLevel(int level) override;
  void Process(AudioBuffer* capture) override;

  static bool Validate(const ApmConfig::GainController2& config) { return config.Validate(); }
  static std::string ToString(const ApmConfig::GainController2& config) {
    return config.ToString();
  }

  const Agc2AdaptiveGain& adaptiveGain() const { return *adaptive_gain_; }
  const FixedGainController& fixedGain() const { return *fixed_gain_controller_; }
  int analogLevel() const { return analog_level_; }
  int resetCount() const { return reset_count_; }

 private:
  std::unique_ptr<ApmDataDumper> data_dumper_;
  std::unique_ptr<FixedGainController> fixed_gain_controller_;
  ApmConfig::GainController2 config_;
  std::unique_ptr<Agc2AdaptiveGain> adaptive_gain_;
  int analog_level_ = -1;
  bool adaptive_digital_mode_ = true;
  int reset_count_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_GAIN_CONTROLLER2_H_
