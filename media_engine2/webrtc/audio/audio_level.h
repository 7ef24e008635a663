#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_LEVEL_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_LEVEL_H_

#include <cstdint>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

// Peak level, energy and duration of a stream of frames. The level is the
// peak over the last 11 frames, refreshed every 11th frame; a quarter of the
// peak carries over into the next period.
// Thread: the capture or playout thread writes it, any thread reads it.
class AudioLevel {
 public:
  AudioLevel();
  ~AudioLevel();
  AudioLevel(const AudioLevel&) = delete;
  AudioLevel& operator=(const AudioLevel&) = delete;

  // 0..32767.
  int Level() const;
  // Sum of (level / 32767)^2 x duration over every frame.
  double TotalEnergy() const;
  double TotalDuration() const;
  // Forgets the level and the running peak; the totals stay.
  void Clear();
  void ComputeLevel(const AudioFrame& audio_frame, double duration);

 private:
  mutable rtc::Mutex mutex_;
  int16_t abs_max_ = 0;
  int16_t count_ = 0;
  int16_t current_level_ = 0;
  double total_energy_ = 0.0;
  double total_duration_ = 0.0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_LEVEL_H_
