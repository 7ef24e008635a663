#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_MIXER_FRAME_COMBINER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_MIXER_FRAME_COMBINER_H_

// Mixes the chosen frames in floating point, limits the sum and writes it
// back as 16-bit samples. Used under the mixer's lock on the playout thread.

#include <cstddef>
#include <vector>

#include "media_engine2/qovix/modules/audio_processing/agc2/fixed_gain_controller.h"
#include "media_engine2/webrtc/api/audio_frame.h"

namespace webrtc {

class FrameCombiner {
 public:
  explicit FrameCombiner(bool use_limiter);
  FrameCombiner(const FrameCombiner&) = delete;
  FrameCombiner& operator=(const FrameCombiner&) = delete;

  // The frames in `mix_list` are brought to `number_of_channels` in place.
  // `number_of_streams` is the number of sources of the mixer: with at most
  // one the single frame is copied untouched.
  void Combine(const std::vector<AudioFrame*>& mix_list, size_t number_of_channels, int sample_rate,
               size_t number_of_streams, AudioFrame* audio_frame_for_mixing);

 private:
  void LogMixingStats(const std::vector<AudioFrame*>& mix_list, int sample_rate,
                      size_t number_of_streams);

  FixedGainController limiter_;
  const bool use_limiter_;
  int log_counter_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_MIXER_FRAME_COMBINER_H_
