#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NORMAL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NORMAL_H_

// Turns decoded audio into the block appended to the sync buffer. After a
// concealment it blends the first millisecond with one more concealment
// period and restores the level gradually; after RFC 3389 comfort noise it
// blends the start with fresh noise. Rebuilt on every sample-rate change.
// Used by NetEqImpl under its lock on the playout thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/background_noise.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/expand.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"

namespace webrtc {

class Normal {
 public:
  // The referenced objects are not owned and outlive the normal object.
  Normal(int fs_hz, DecoderDatabase* decoder_database, const BackgroundNoise& background_noise,
         Expand* expand);
  Normal(const Normal&) = delete;
  Normal& operator=(const Normal&) = delete;
  virtual ~Normal();

  // Appends `length` interleaved samples to `output`, blended with what came
  // before according to `last_mode`. Returns `length`; 0 (output cleared)
  // when `length` is 0 or not a whole number of frames.
  int Process(const int16_t* input, size_t length, Modes last_mode, AudioMultiVector* output);

 private:
  static constexpr size_t kCngLength = 48;

  const int fs_hz_;
  DecoderDatabase* decoder_database_;
  const BackgroundNoise& background_noise_;
  Expand* expand_;
  const size_t samples_per_ms_;
  const int16_t default_win_slope_q14_;
  // Working buffers kept between blocks: no allocation once grown.
  std::unique_ptr<AudioMultiVector> expanded_;
  std::vector<int16_t> samples_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NORMAL_H_
