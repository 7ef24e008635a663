#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_FRAME_DROPPER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_FRAME_DROPPER_H_

// A leaky bucket in kilobits that decides, frame by frame, whether the send
// side skips encoding so that the encoder output stays within the target
// bitrate. Key frames and unusually large delta frames are poured in over
// several frames instead of at once.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/rtc_base/exp_filter.h"

namespace webrtc {

// Not synchronised: its owner (the media optimisation) calls it under the
// owner's lock on the encoder queue.
class FrameDropper {
 public:
  FrameDropper();
  virtual ~FrameDropper();

  virtual void Reset();
  virtual void Enable(bool enable);
  // True when the next frame should not be encoded.
  virtual bool DropFrame();
  // Pours in an encoded frame of `frame_size_bytes`.
  virtual void Fill(size_t frame_size_bytes, bool delta_frame);
  // Leaks one frame interval's worth of the target bitrate.
  virtual void Leak(uint32_t input_frame_rate);
  virtual void SetRates(float bitrate_kbps, float incoming_frame_rate);

  // For tests and statistics.
  float accumulator_kbits() const { return accumulator_; }
  float accumulator_max_kbits() const { return accumulator_max_; }
  float drop_ratio() const { return drop_ratio_.filtered(); }
  int32_t large_frame_accumulation_count() const { return large_frame_accumulation_count_; }
  float large_frame_accumulation_chunk_size() const { return large_frame_accumulation_chunk_size_; }
  // Puts the smoothed drop ratio at `ratio` so that a test can walk one
  // drop pattern.
  void SetDropRatioForTesting(float ratio);

 private:
  void UpdateRatio();

  rtc::ExpFilter key_frame_ratio_;
  rtc::ExpFilter delta_frame_size_avg_kbits_;
  float large_frame_accumulation_spread_ = 15.0f;
  int32_t large_frame_accumulation_count_ = 0;
  float large_frame_accumulation_chunk_size_ = 0.0f;
  float accumulator_ = 0.0f;
  float accumulator_max_ = 150.0f;
  float target_bitrate_ = 300.0f;
  bool drop_next_ = false;
  rtc::ExpFilter drop_ratio_;
  int32_t drop_count_ = 0;
  float incoming_frame_rate_ = 30.0f;
  bool was_below_max_ = true;
  bool enabled_ = true;
  const float max_drop_duration_secs_ = 4.0f;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_UTILITY_FRAME_DROPPER_H_
