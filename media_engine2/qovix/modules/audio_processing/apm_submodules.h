#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_APM_SUBMODULES_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_APM_SUBMODULES_H_

// The submodules of the audio processing module as the capture and render
// paths call them. Those without their own implementation are inert shells:
// they keep their switches, answer their getters with neutral values and
// leave the audio untouched. The factory makes the real ones where they
// exist (gain controller 2, the gain control manager); tests derive
// recording fakes from the shells.
// Thread: the module calls them under its capture or render lock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/echo_cancellation_impl.h"
#include "media_engine2/qovix/modules/audio_processing/echo_control_mobile_impl.h"
#include "media_engine2/qovix/modules/audio_processing/effect_filter_registry.h"
#include "media_engine2/qovix/modules/audio_processing/gain_control_impl.h"
#include "media_engine2/qovix/modules/audio_processing/level_estimator_impl.h"
#include "media_engine2/qovix/modules/audio_processing/low_cut_filter.h"
#include "media_engine2/qovix/modules/audio_processing/music_detection_impl.h"
#include "media_engine2/qovix/modules/audio_processing/noise_suppression_impl.h"
#include "media_engine2/qovix/modules/audio_processing/pitch_smoother.h"
#include "media_engine2/qovix/modules/audio_processing/residual_echo_detector.h"
#include "media_engine2/qovix/modules/audio_processing/tone/tone_remover.h"
#include "media_engine2/qovix/modules/audio_processing/transient/transient_suppressor.h"
#include "media_engine2/qovix/modules/audio_processing/voice_detection_impl.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"

namespace webrtc {

class AudioBuffer;

// Keeps an Enable switch.
// Thread: any may read it.
class Switch {
 public:
  int Set(bool on) {
    on_.store(on, std::memory_order_release);
    return 0;
  }
  bool on() const { return on_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> on_{false};
};

// The private submodules, reached only through the module.
class GainController2 {
 public:
  virtual ~GainController2() = default;
  virtual void Initialize(int /*sample_rate_hz*/) {}
  virtual void ApplyConfig(const ApmConfig::GainController2& /*config*/) {}
  virtual void NotifyAnalogLevel(int /*level*/) {}
  virtual void Process(AudioBuffer* /*capture*/) {}
};

// The tone remover as the module calls it: on the first channel's bands.
class ToneRemoverSubmodule {
 public:
  virtual ~ToneRemoverSubmodule() = default;
  virtual void SetEnabled(bool enabled) { remover_.SetEnabled(enabled); }
  virtual int Analyze(const std::vector<float>& noise_estimate) {
    return remover_.AnalyzeNoiseSpectrum(noise_estimate.data(), noise_estimate.size());
  }
  virtual int Process(AudioBuffer* capture);

 private:
  ToneRemover remover_;
};

class AgcManager {
 public:
  virtual ~AgcManager() = default;
  virtual void Initialize() {}
  virtual void SetCaptureMuted(bool /*muted*/) {}
  virtual void AnalyzePreProcess(const int16_t* /*audio*/, size_t /*num_channels*/,
                                 size_t /*num_frames*/) {}
  virtual void Process(const int16_t* /*audio*/, size_t /*num_frames*/, int /*sample_rate_hz*/) {}
  virtual float voice_probability() const { return 0.0f; }
};

// Makes the submodules; the module calls each maker once (the transient
// suppressor, low-cut filter and manager when first needed). Tests override
// the makers to put in recording fakes.
class ApmSubmoduleFactory {
 public:
  virtual ~ApmSubmoduleFactory() = default;
  virtual std::unique_ptr<EchoCancellationImpl> CreateEchoCancellation();
  virtual std::unique_ptr<EchoControlMobileImpl> CreateEchoControlMobile();
  virtual std::unique_ptr<GainControlImpl> CreateGainControl();
  virtual std::unique_ptr<LevelEstimatorImpl> CreateLevelEstimator();
  virtual std::unique_ptr<NoiseSuppressionImpl> CreateNoiseSuppression();
  virtual std::unique_ptr<VoiceDetectionImpl> CreateVoiceDetection();
  virtual std::unique_ptr<MusicDetectionImpl> CreateMusicDetection();
  virtual std::unique_ptr<EffectFilterRegistry> CreateEffectFilters();
  virtual std::unique_ptr<LowCutFilter> CreateLowCutFilter(size_t num_channels, int sample_rate_hz);
  virtual std::unique_ptr<TransientSuppressor> CreateTransientSuppressor();
  virtual std::unique_ptr<GainController2> CreateGainController2();
  virtual std::unique_ptr<ToneRemoverSubmodule> CreateToneRemover();
  virtual std::unique_ptr<PitchSmoother> CreatePitchSmoother();
  // The gain control manager drives `gain_control` and reads and sets the
  // microphone level through `volume_callbacks`.
  virtual std::unique_ptr<AgcManager> CreateAgcManager(GainControlImpl* gain_control,
                                                       VolumeCallbacks* volume_callbacks,
                                                       int startup_min_volume,
                                                       int clipped_level_min);
  // Returned with no reference taken.
  virtual EchoDetector* CreateResidualEchoDetector();
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_APM_SUBMODULES_H_
