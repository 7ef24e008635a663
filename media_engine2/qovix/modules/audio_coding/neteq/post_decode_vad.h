#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_POST_DECODE_VAD_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_POST_DECODE_VAD_H_

// Voice activity of the decoded audio, for the audio-level reports. Paused
// during comfort noise and restarted after 3000 quiet updates. Used under
// the jitter buffer's lock.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/audio_decoder.h"
#include "media_engine2/webrtc/common_audio/vad/webrtc_vad.h"

namespace webrtc {

class PostDecodeVad {
 public:
  PostDecodeVad() = default;
  PostDecodeVad(const PostDecodeVad&) = delete;
  PostDecodeVad& operator=(const PostDecodeVad&) = delete;
  virtual ~PostDecodeVad();

  void Enable();
  void Disable();
  void Init();
  // Init with a new output rate.
  void Init(int sample_rate_hz);
  void Update(int16_t* signal, size_t length, AudioDecoder::SpeechType speech_type, bool sid_frame,
              int fs_hz);

  bool enabled() const { return enabled_; }
  bool running() const { return running_; }
  bool active_speech() const { return active_speech_; }

 private:
  static constexpr int kVadAutoEnable = 3000;

  bool enabled_ = false;
  bool running_ = false;
  bool active_speech_ = true;
  int sid_interval_counter_ = 0;
  int sample_rate_hz_ = 32000;
  VadInst* vad_instance_ = nullptr;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_POST_DECODE_VAD_H_
