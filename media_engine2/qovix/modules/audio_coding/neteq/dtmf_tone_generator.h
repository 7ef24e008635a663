#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DTMF_TONE_GENERATOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DTMF_TONE_GENERATOR_H_

// Renders a DTMF event as the sum of its two tones (the low one 3 dB down)
// with second-order recursive oscillators. Used under the jitter buffer's
// lock.

#include <cstddef>
#include <cstdint>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"

namespace webrtc {

class DtmfToneGenerator {
 public:
  enum ReturnCodes { kNotInitialized = -1, kParameterError = -2 };

  DtmfToneGenerator() = default;
  DtmfToneGenerator(const DtmfToneGenerator&) = delete;
  DtmfToneGenerator& operator=(const DtmfToneGenerator&) = delete;
  virtual ~DtmfToneGenerator() = default;

  // kParameterError for an event above 15 or an attenuation above 63.
  virtual int Init(int fs, int event, int attenuation);
  virtual void Reset();
  // Writes `num_samples` per channel (every channel the same); returns
  // num_samples or a negative code.
  virtual int Generate(size_t num_samples, AudioMultiVector* output);
  virtual bool initialized() const { return initialized_; }

 private:
  bool initialized_ = false;
  int coeff1_ = 0;
  int coeff2_ = 0;
  int amplitude_ = 0;
  int16_t sample_history1_[2] = {};
  int16_t sample_history2_[2] = {};
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DTMF_TONE_GENERATOR_H_
