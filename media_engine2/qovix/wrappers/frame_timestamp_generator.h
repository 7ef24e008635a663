#ifndef MEDIA_ENGINE2_QOVIX_WRAPPERS_FRAME_TIMESTAMP_GENERATOR_H_
#define MEDIA_ENGINE2_QOVIX_WRAPPERS_FRAME_TIMESTAMP_GENERATOR_H_

// Turns a frame rate into evenly spaced millisecond times, re-anchored once a
// second so rounding never drifts: at 30 frames per second the times are t,
// t+33, t+66, ... and the 31st frame is exactly t+1000. A rate above 100 is
// taken as 100; a change of rate restarts at the current time; a rate of 0
// or less gives every frame the current time. One owner thread.

#include <cstdint>

namespace webrtc {

class FrameTimestampGenerator {
 public:
  using Clock = int64_t (*)();
  static constexpr int kMaxFrameRate = 100;

  // `clock` answers monotonic milliseconds; null: the process clock.
  explicit FrameTimestampGenerator(Clock clock = nullptr);

  int64_t next(int frame_rate);

 private:
  Clock clock_;
  bool started_ = false;
  int rate_ = 0;
  int64_t step_ = 0;
  int64_t time_ = 0;
  int64_t mark_ = 0;
  int frames_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_WRAPPERS_FRAME_TIMESTAMP_GENERATOR_H_
