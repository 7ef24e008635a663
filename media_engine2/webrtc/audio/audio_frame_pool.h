#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_FRAME_POOL_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_FRAME_POOL_H_

// Spare 10 ms frames of a send channel: the capture side takes one to fill
// and hand over, the encoder queue gives it back once it is encoded, so that
// a steady capture allocates no frames. The pool keeps as many spares as were
// ever in flight at once, up to kMaxSpareFrames.
// Thread: any.

#include <cstddef>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class AudioFramePool {
 public:
  // A frame is 7.7 kB: a queue that falls this far behind is not waited for
  // with spare room.
  static constexpr size_t kMaxSpareFrames = 32;

  AudioFramePool();
  AudioFramePool(const AudioFramePool&) = delete;
  AudioFramePool& operator=(const AudioFramePool&) = delete;
  ~AudioFramePool();

  // A spare frame, as a new one reads, or a new one when none is spare.
  std::unique_ptr<AudioFrame> Take();
  // Keeps `frame` (null is ignored) as a spare, or frees it when the pool is
  // full.
  void Give(std::unique_ptr<AudioFrame> frame);
  size_t spare_frames() const;

 private:
  mutable rtc::Mutex lock_;
  std::vector<std::unique_ptr<AudioFrame>> spare_;  // guarded by lock_
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_FRAME_POOL_H_
