#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_NOISE_SUPPRESSION_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_NOISE_SUPPRESSION_IMPL_H_

// Noise suppression of the audio processing module: one suppressor core per
// capture channel, analysing the low band before echo processing and
// processing all bands after it. The level picks the strength (automatic
// follows the music probability), the scenario level how hard high bands
// and music are treated.
//
// Thread: any for setters and getters; Initialize, SetMusicProbability,
// AnalyzeCaptureAudio, ProcessCaptureAudio and NoiseEstimate run on the
// recording thread under the module's capture lock. The submodule's own
// lock_ guards its state in both cases.

#include <cstddef>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class AudioBuffer;
struct NsCoreState;

class NoiseSuppressionImpl : public NoiseSuppression {
 public:
  NoiseSuppressionImpl();
  ~NoiseSuppressionImpl() override;
  NoiseSuppressionImpl(const NoiseSuppressionImpl&) = delete;
  NoiseSuppressionImpl& operator=(const NoiseSuppressionImpl&) = delete;

  // NoiseSuppression
  int Enable(bool enable) override;
  bool is_enabled() const override;
  int set_level(int level) override;
  Level level() const override;
  int set_scenario_level(int level) override;
  int scenario_level() const override;
  float speech_probability() const override;

  // Fresh suppressors (while enabled) for `num_channels` channels at the
  // processing rate, with the stored level and scenario applied.
  virtual void Initialize(size_t num_channels, int sample_rate_hz);
  virtual void SetMusicProbability(float probability);
  virtual void AnalyzeCaptureAudio(AudioBuffer* capture);
  virtual void ProcessCaptureAudio(AudioBuffer* capture);
  // The suppressors' mean noise spectrum, 129 bins (zeros while disabled).
  virtual const std::vector<float>& NoiseEstimate() const;

  // The core of `channel`, null beyond the suppressors.
  const NsCoreState* SuppressorForTest(size_t channel) const;

 private:
  struct SuppressorDeleter {
    void operator()(NsCoreState* state) const;
  };
  using Suppressor = std::unique_ptr<NsCoreState, SuppressorDeleter>;

  void InitializeLocked(size_t num_channels, int sample_rate_hz);
  void ApplyLevelLocked();
  void ApplyScenarioLocked();

  mutable rtc::Mutex lock_;
  // GUARDED_BY(lock_) for every member below.
  bool enabled_ = false;
  int level_ = kAutomatic;
  int scenario_level_ = 3;
  size_t channels_ = 0;
  int sample_rate_hz_ = 0;
  std::vector<Suppressor> suppressors_;  // one per capture channel
  mutable std::vector<float> noise_estimate_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_NOISE_SUPPRESSION_IMPL_H_
