#include "media_engine2/webrtc/api/video/video_timing.h"

namespace webrtc {

TimingFrameInfo::TimingFrameInfo()
    : capture_time_ms(-1),
      encode_start_ms(-1),
      encode_finish_ms(-1),
      packetization_finish_ms(-1),
      pacer_exit_ms(-1),
      network_timestamp_ms(-1),
      network2_timestamp_ms(-1),
      receive_start_ms(-1),
      receive_finish_ms(-1),
      decode_start_ms(-1),
      decode_finish_ms(-1),
      render_time_ms(-1) {}

int64_t TimingFrameInfo::EndToEndDelay() const {
  return capture_time_ms >= 0 ? decode_finish_ms - capture_time_ms : -1;
}

bool TimingFrameInfo::operator<=(const TimingFrameInfo& other) const {
  if (other.capture_time_ms < 0) return false;
  const int64_t other_delay = other.EndToEndDelay();
  return other_delay != -1 && EndToEndDelay() <= other_delay;
}

}  // namespace webrtc
