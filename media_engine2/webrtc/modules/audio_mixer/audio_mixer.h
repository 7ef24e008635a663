#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_MIXER_AUDIO_MIXER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_MIXER_AUDIO_MIXER_H_

// Produces 10 ms of playout audio from the sources added to it (the audio
// receive streams and anything else the engine plays).

#include <cstddef>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/api/output_rate_calculator.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"

namespace webrtc {

class AudioMixer : public rtc::RefCountInterface {
 public:
  class Source {
   public:
    enum class AudioFrameInfo { kNormal = 0, kMuted = 1, kError = 2 };

    // Fills `frame` with 10 ms at `sample_rate_hz`. Called on the playout
    // thread.
    virtual AudioFrameInfo GetAudioFrameWithInfo(int sample_rate_hz, AudioFrame* frame) = 0;
    virtual int Ssrc() const = 0;
    virtual int PreferredSampleRate() const = 0;

   protected:
    virtual ~Source() = default;
  };

  // True when the source was added. A source is added at most once.
  virtual bool AddSource(Source* source) = 0;
  virtual void RemoveSource(Source* source) = 0;
  // `number_of_channels` is 1 or 2.
  virtual void Mix(size_t number_of_channels, AudioFrame* audio_frame_for_mixing) = 0;

 protected:
  ~AudioMixer() override = default;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_AUDIO_MIXER_AUDIO_MIXER_H_
