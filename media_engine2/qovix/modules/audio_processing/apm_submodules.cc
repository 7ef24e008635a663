#include "media_engine2/qovix/modules/audio_processing/apm_submodules.h"

#include "media_engine2/qovix/modules/audio_processing/agc/agc_manager_direct.h"
#include "media_engine2/qovix/modules/audio_processing/audio_buffer.h"
#include "media_engine2/qovix/modules/audio_processing/gain_controller2.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace webrtc {
namespace {

// The gain control manager as the module calls it.
class AgcManagerSubmodule : public AgcManager {
 public:
  AgcManagerSubmodule(GainControl* gain_control, VolumeCallbacks* volume_callbacks,
                      int startup_min_volume, int clipped_level_min)
      : manager_(gain_control, volume_callbacks, startup_min_volume, clipped_level_min,
                 /*use_agc2_level_estimation=*/false, /*disable_digital_adaptive=*/false) {}

  void Initialize() override { manager_.Initialize(); }
  void SetCaptureMuted(bool muted) override { manager_.SetCaptureMuted(muted); }
  void AnalyzePreProcess(const int16_t* audio, size_t num_channels, size_t num_frames) override {
    manager_.AnalyzePreProcess(audio, num_channels, num_frames);
  }
  void Process(const int16_t* audio, size_t num_frames, int sample_rate_hz) override {
    manager_.Process(audio, num_frames, sample_rate_hz);
  }
  float voice_probability() const override { return manager_.VoiceProbability(); }

 private:
  AgcManagerDirect manager_;
};

}  // namespace

std::unique_ptr<EchoCancellationImpl> ApmSubmoduleFactory::CreateEchoCancellation() {
  return std::unique_ptr<EchoCancellationImpl>(new EchoCancellationImpl());
}
std::unique_ptr<EchoControlMobileImpl> ApmSubmoduleFactory::CreateEchoControlMobile() {
  return std::unique_ptr<EchoControlMobileImpl>(new EchoControlMobileImpl());
}
std::unique_ptr<GainControlImpl> ApmSubmoduleFactory::CreateGainControl() {
  return std::unique_ptr<GainControlImpl>(new GainControlImpl());
}
std::unique_ptr<LevelEstimatorImpl> ApmSubmoduleFactory::CreateLevelEstimator() {
  return std::unique_ptr<LevelEstimatorImpl>(new LevelEstimatorImpl());
}
std::unique_ptr<NoiseSuppressionImpl> ApmSubmoduleFactory::CreateNoiseSuppression() {
  return std::unique_ptr<NoiseSuppressionImpl>(new NoiseSuppressionImpl());
}
std::unique_ptr<VoiceDetectionImpl> ApmSubmoduleFactory::CreateVoiceDetection() {
  return std::unique_ptr<VoiceDetectionImpl>(new VoiceDetectionImpl());
}
std::unique_ptr<MusicDetectionImpl> ApmSubmoduleFactory::CreateMusicDetection() {
  return std::unique_ptr<MusicDetectionImpl>(new MusicDetectionImpl());
}
std::unique_ptr<EffectFilterRegistry> ApmSubmoduleFactory::CreateEffectFilters() {
  return std::unique_ptr<EffectFilterRegistry>(new EffectFilterRegistry());
}
std::unique_ptr<LowCutFilter> ApmSubmoduleFactory::CreateLowCutFilter(size_t num_channels,
                                                                      int sample_rate_hz) {
  return std::make_unique<LowCutFilter>(num_channels, sample_rate_hz);
}
std::unique_ptr<TransientSuppressor> ApmSubmoduleFactory::CreateTransientSuppressor() {
  return std::unique_ptr<TransientSuppressor>(new TransientSuppressor());
}
std::unique_ptr<GainController2> ApmSubmoduleFactory::CreateGainController2() {
  return std::unique_ptr<GainController2>(new GainController2Impl());
}
std::unique_ptr<ToneRemoverSubmodule> ApmSubmoduleFactory::CreateToneRemover() {
  return std::make_unique<ToneRemoverSubmodule>();
}
std::unique_ptr<PitchSmoother> ApmSubmoduleFactory::CreatePitchSmoother() {
  return std::unique_ptr<PitchSmoother>(new PitchSmoother());
}
std::unique_ptr<AgcManager> ApmSubmoduleFactory::CreateAgcManager(GainControlImpl* gain_control,
                                                                  VolumeCallbacks* volume_callbacks,
                                                                  int startup_min_volume,
                                                                  int clipped_level_min) {
  return std::unique_ptr<AgcManager>(new AgcManagerSubmodule(
      gain_control, volume_callbacks, startup_min_volume, clipped_level_min));
}
int ToneRemoverSubmodule::Process(AudioBuffer* capture) {
  if (capture->ChannelCount() == 0) return 0;
  int16_t* const* bands = capture->MutableBands16(0);
  return remover_.Process(bands[0], capture->FramesPerBand(), bands + 1,
                          capture->BandCount() > 0 ? capture->BandCount() - 1 : 0);
}

EchoDetector* ApmSubmoduleFactory::CreateResidualEchoDetector() {
  return new rtc::RefCountedObject<ResidualEchoDetector>();
}

}  // namespace webrtc
