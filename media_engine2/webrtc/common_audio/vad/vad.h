#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_VAD_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_VAD_H_

// The voice activity detector: the C-style core and its filter bank
// (webrtc_vad.h, vad_core.h, vad_filterbank.h) and this object form over it. A
// detector is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace webrtc {

// Object form of the voice activity detector (webrtc_vad.h). Used by one
// thread at a time.
class Vad {
 public:
  enum Aggressiveness {
    kVadNormal = 0,
    kVadLowBitrate = 1,
    kVadAggressive = 2,
    kVadVeryAggressive = 3
  };
  enum Activity { kPassive = 0, kActive = 1, kError = -1 };

  virtual ~Vad() = default;
  // kError for a rate or frame length the detector does not take.
  virtual Activity VoiceActivity(const int16_t* audio, size_t num_samples, int sample_rate_hz) = 0;
  // Discards all adaptation.
  virtual void Reset() = 0;
};

// A detector with the given aggressiveness; a failed set-up is fatal.
std::unique_ptr<Vad> CreateVad(Vad::Aggressiveness aggressiveness);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_AUDIO_VAD_VAD_H_
