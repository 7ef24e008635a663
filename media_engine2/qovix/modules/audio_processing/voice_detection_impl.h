#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_VOICE_DETECTION_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_VOICE_DETECTION_IMPL_H_

// Voice detection of the audio processing module: runs the voice activity
// detector on the mixed low band of every capture frame, keeps the decision
// and marks the frame's activity.
// Thread: any for setters; Initialize and ProcessCaptureAudio run on the
// recording thread under the module's capture lock. The submodule's own
// lock_ guards its state in both cases.

#include <cstddef>

#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class AudioBuffer;
struct VadInst;

class VoiceDetectionImpl : public VoiceDetection {
 public:
  VoiceDetectionImpl();
  ~VoiceDetectionImpl() override;
  VoiceDetectionImpl(const VoiceDetectionImpl&) = delete;
  VoiceDetectionImpl& operator=(const VoiceDetectionImpl&) = delete;

  // VoiceDetection
  int Enable(bool enable) override;
  bool is_enabled() const override;
  bool stream_has_voice() const override;
  int set_stream_has_voice(bool has_voice) override;
  int set_likelihood(int likelihood) override;
  int likelihood() const override;
  int set_frame_size_ms(int size) override;
  int frame_size_ms() const override;

  // A fresh detector (while enabled) for frames of `sample_rate_hz`; clears
  // a pending external decision.
  virtual void Initialize(int sample_rate_hz);
  // Analyses the frame unless an external decision is pending; 0.
  virtual int ProcessCaptureAudio(AudioBuffer* capture);

 private:
  void InitializeLocked(int sample_rate_hz);
  void ApplyLikelihoodLocked();

  mutable rtc::Mutex lock_;
  // GUARDED_BY(lock_) for every member below.
  bool enabled_ = false;
  bool stream_has_voice_ = false;
  bool using_external_decision_ = false;
  int likelihood_ = kLowLikelihood;
  int frame_size_ms_ = 10;
  size_t frame_size_samples_ = 0;
  int sample_rate_hz_ = 0;
  VadInst* vad_ = nullptr;  // owned; exists only while enabled
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_PROCESSING_VOICE_DETECTION_IMPL_H_
