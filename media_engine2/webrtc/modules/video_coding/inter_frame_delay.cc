#include "media_engine2/webrtc/modules/video_coding/inter_frame_delay.h"

namespace webrtc {

VCMInterFrameDelay::VCMInterFrameDelay(int64_t now_ms) { Reset(now_ms); }

void VCMInterFrameDelay::Reset(int64_t now_ms) {
  zero_wall_clock_ms_ = now_ms;
  wrap_arounds_ = 0;
  prev_timestamp_ = 0;
  prev_wall_clock_ms_ = 0;
  d_ts_ms_ = 0;
}

bool VCMInterFrameDelay::CalculateDelay(uint32_t rtp_timestamp, int64_t* delay_ms, int64_t now_ms) {
  if (prev_wall_clock_ms_ == 0) {
    prev_wall_clock_ms_ = now_ms;
    prev_timestamp_ = rtp_timestamp;
    *delay_ms = 0;
    return true;
  }
  int32_t wraps_since_prev = 0;
  if (rtp_timestamp < prev_timestamp_) {
    if (static_cast<int32_t>(rtp_timestamp - prev_timestamp_) > 0) wraps_since_prev = 1;
  } else if (static_cast<int32_t>(prev_timestamp_ - rtp_timestamp) > 0) {
    wraps_since_prev = -1;
  }
  wrap_arounds_ += wraps_since_prev;
  if ((wraps_since_prev == 0 && rtp_timestamp < prev_timestamp_) || wraps_since_prev < 0) {
    *delay_ms = 0;
    return false;
  }
  const int64_t ticks = static_cast<int64_t>(wraps_since_prev) * (int64_t{1} << 32) +
                        static_cast<int64_t>(rtp_timestamp) - static_cast<int64_t>(prev_timestamp_);
  d_ts_ms_ = static_cast<int64_t>(static_cast<double>(ticks) / 90.0 + 0.5);
  *delay_ms = now_ms - prev_wall_clock_ms_ - d_ts_ms_;
  prev_timestamp_ = rtp_timestamp;
  prev_wall_clock_ms_ = now_ms;
  return true;
}

}  // namespace webrtc
