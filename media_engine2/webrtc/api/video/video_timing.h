#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_TIMING_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_TIMING_H_

#include <cstdint>

namespace webrtc {

// The path of a timing frame from capture to render, in ms; -1 when not set.
struct TimingFrameInfo {
  TimingFrameInfo();

  // decode_finish - capture, or -1 without a capture time.
  int64_t EndToEndDelay() const;
  // True only when `other` has a capture time and a delay, and this delay is
  // not longer: used to keep the frame with the longest delay.
  bool operator<=(const TimingFrameInfo& other) const;

  uint32_t rtp_timestamp = 0;
  int64_t capture_time_ms;
  int64_t encode_start_ms;
  int64_t encode_finish_ms;
  int64_t packetization_finish_ms;
  int64_t pacer_exit_ms;
  int64_t network_timestamp_ms;
  int64_t network2_timestamp_ms;
  int64_t receive_start_ms;
  int64_t receive_finish_ms;
  int64_t decode_start_ms;
  int64_t decode_finish_ms;
  int64_t render_time_ms;
  uint8_t flags = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_TIMING_H_
