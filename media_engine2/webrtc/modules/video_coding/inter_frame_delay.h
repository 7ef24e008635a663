#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_INTER_FRAME_DELAY_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_INTER_FRAME_DELAY_H_

// How much longer (or shorter) the gap between two frames' arrivals was than
// their 90 kHz RTP timestamps say: the jitter estimator's input. Counts
// timestamp wrap-arounds so differences stay right across them and refuses
// reordered frames.
//
// No lock: the owner (frame buffer, jitter buffer) calls it under its own.

#include <cstdint>

namespace webrtc {

class VCMInterFrameDelay {
 public:
  explicit VCMInterFrameDelay(int64_t now_ms);

  void Reset(int64_t now_ms);
  // True when `delay_ms` holds a valid delay; `delay_ms` is 0 when false and
  // for the first frame after a reset.
  bool CalculateDelay(uint32_t rtp_timestamp, int64_t* delay_ms, int64_t now_ms);

  int32_t wrap_arounds() const { return wrap_arounds_; }

 private:
  int64_t zero_wall_clock_ms_ = 0;
  int32_t wrap_arounds_ = 0;
  uint32_t prev_timestamp_ = 0;
  int64_t prev_wall_clock_ms_ = 0;  // 0: no previous frame
  int64_t d_ts_ms_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_INTER_FRAME_DELAY_H_
