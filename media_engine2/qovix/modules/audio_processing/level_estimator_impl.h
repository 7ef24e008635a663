#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_LEVEL_ESTIMATOR_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_LEVEL_ESTIMATOR_IMPL_H_

// The RMS level of the processed capture signal, read by the application.
// Thread: the application's for Enable and RMS (the module hands this object
// out), the recording thread for Initialize and ProcessStream; the meter is
// behind the estimator's own lock, the switch is atomic.

#include <atomic>

#include "media_engine2/qovix/modules/audio_processing/rms_level.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class AudioBuffer;

class LevelEstimatorImpl : public LevelEstimator {
 public:
  // What RMS answers while the estimator is off.
  static constexpr int kNotEnabled = -12;

  LevelEstimatorImpl() = default;
  ~LevelEstimatorImpl() override = default;

  // Enabling a disabled estimator restarts its measurement.
  int Enable(bool enable) override;
  bool is_enabled() const override { return enabled_.load(std::memory_order_acquire); }
  // The level since the last call (clearing it), or kNotEnabled.
  int RMS() override;
  virtual void Initialize();
  virtual void ProcessStream(AudioBuffer* capture);

 private:
  std::atomic<bool> enabled_{false};
  rtc::Mutex lock_;
  RmsLevel meter_;  // guarded by lock_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_LEVEL_ESTIMATOR_IMPL_H_
