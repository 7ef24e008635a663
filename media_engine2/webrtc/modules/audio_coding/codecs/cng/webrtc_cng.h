#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_WEBRTC_CNG_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_WEBRTC_CNG_H_

// RFC 3389 comfort noise. The encoder analyses 10 ms blocks of silence into
// SID frames (a noise level byte and up to 12 reflection coefficients); the
// decoder turns the latest SID into noise with an all-pole filter, gliding
// its parameters towards each new SID.
//
// SID payload: byte 0 is the level index N (energy per sample about -N dBov,
// 0..93; larger values read as 93, the encoder writes 94 for silence); then
// one byte per reflection coefficient: in Q7 when there are exactly 12,
// otherwise offset by 127.
//
// Each object is used by one thread at a time: the encoder on its CNG
// encoder's encoding thread, the decoder under the jitter buffer's lock.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/array_view.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"

namespace webrtc {

constexpr size_t kCngMaxOutsizeOrder = 640;
constexpr int kCngMaxLpcOrder = 12;

// Energy per level index (about 1081109975 * 10^(-i / 10)).
extern const int32_t kCngEnergyTable[94];

class ComfortNoiseDecoder {
 public:
  ComfortNoiseDecoder();
  ComfortNoiseDecoder(const ComfortNoiseDecoder&) = delete;
  ComfortNoiseDecoder& operator=(const ComfortNoiseDecoder&) = delete;

  void Reset();
  // Takes the parameters of a SID frame (at most 13 bytes are read). An
  // empty payload is refused with false and changes nothing.
  bool UpdateSid(rtc::ArrayView<const uint8_t> sid);
  // Fills `out` (at most 640 samples, else false) with noise; `new_period`
  // glides faster towards the latest SID.
  bool Generate(rtc::ArrayView<int16_t> out, bool new_period);

 private:
  uint32_t seed_;
  int32_t target_energy_;
  int32_t used_energy_;
  int16_t target_reflection_coefficients_[kCngMaxLpcOrder + 1];
  int16_t used_reflection_coefficients_[kCngMaxLpcOrder + 1];
  int16_t filter_state_[kCngMaxLpcOrder + 1];
  int16_t filter_state_low_[kCngMaxLpcOrder + 1];
  uint16_t order_;
  int16_t target_scale_factor_;  // Q13
  int16_t used_scale_factor_;    // Q13
};

class ComfortNoiseEncoder {
 public:
  // `quality` is the number of reflection coefficients, 1..12 (fatal
  // otherwise).
  ComfortNoiseEncoder(int fs, int interval, int quality);
  ComfortNoiseEncoder(const ComfortNoiseEncoder&) = delete;
  ComfortNoiseEncoder& operator=(const ComfortNoiseEncoder&) = delete;

  void Reset(int fs, int interval, int quality);
  // Analyses one block (at most 640 samples, fatal otherwise) and appends a
  // SID to `output` when one is due or forced. Returns the bytes appended:
  // 0 or quality + 1.
  size_t Encode(rtc::ArrayView<const int16_t> speech, bool force_sid, rtc::Buffer* output);

 private:
  size_t nr_of_coefs_;
  int sample_rate_hz_;
  int16_t interval_ms_;
  int16_t ms_since_sid_;
  int32_t energy_;
  int16_t reflection_coefficients_[kCngMaxLpcOrder + 1];  // Q15
  int32_t correlation_vector_[kCngMaxLpcOrder + 1];
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_CODING_CODECS_CNG_WEBRTC_CNG_H_
