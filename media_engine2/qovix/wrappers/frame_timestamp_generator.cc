#include "media_engine2/qovix/wrappers/frame_timestamp_generator.h"

#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

FrameTimestampGenerator::FrameTimestampGenerator(Clock clock)
    : clock_(clock != nullptr ? clock : &rtc::ClockNowMillis) {}

int64_t FrameTimestampGenerator::next(int frame_rate) {
  if (frame_rate > kMaxFrameRate) frame_rate = kMaxFrameRate;
  if (!started_ || frame_rate != rate_ || frame_rate <= 0) {
    started_ = true;
    rate_ = frame_rate;
    time_ = clock_();
    mark_ = time_ + 1000;
    frames_ = 1;
    if (frame_rate > 0) step_ = static_cast<int64_t>(1000.0 / frame_rate + 0.5);
    return time_;
  }
  if (frames_ >= rate_) {
    time_ = mark_;
    mark_ += 1000;
    frames_ = 1;
  } else {
    time_ += step_;
    frames_ += 1;
  }
  return time_;
}

}  // namespace webrtc
