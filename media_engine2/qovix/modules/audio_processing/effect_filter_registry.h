#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_EFFECT_FILTER_REGISTRY_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_EFFECT_FILTER_REGISTRY_H_

// The capture effect filters of the module by id, run late in capture
// processing; the only filter is howling control, id 0.
// Thread: the application's (Enable, is_enabled, FilterStatistics; the
// module hands this object out) while the recording thread processes; the
// registry's own lock orders them.

#include <map>
#include <memory>

#include "media_engine2/qovix/modules/audio_processing/howling_control.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class AudioBuffer;

class EffectFilterRegistry : public EffectFilters {
 public:
  EffectFilterRegistry() = default;
  ~EffectFilterRegistry() override = default;

  // Makes filter 0 when needed and switches it; its answer.
  int Enable(bool enable) override;
  // Whether filter 0 exists and is on (none is made by asking).
  bool is_enabled() const override;
  // Filter 0's statistics, or 0 without it.
  virtual int FilterStatistics();
  // Runs every enabled filter in id order on the first channel's bands;
  // the first non-zero answer, else 0.
  virtual int ProcessCaptureAudio(AudioBuffer* capture, float voice_probability);

 private:
  void EnsureFilter(int id);

  mutable rtc::Mutex lock_;
  std::map<int, std::unique_ptr<HowlingControl>> filters_;  // guarded by lock_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_EFFECT_FILTER_REGISTRY_H_
