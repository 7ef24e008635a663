#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_VIDEO_RENDER_FRAMES_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_VIDEO_RENDER_FRAMES_H_

// The render buffer of one received stream: decoded frames wait here, oldest
// first, until their render time less the render delay has come. Frames too
// late, too far ahead or out of order are refused, and at most 300 are held.
//
// Used on the "IncomingVideoStream" task queue only; no lock.

#include <cstdint>
#include <list>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_frame.h"

namespace webrtc {

class VideoRenderFrames {
 public:
  static constexpr uint32_t kMinRenderDelayMs = 10;
  static constexpr uint32_t kMaxRenderDelayMs = 500;
  static constexpr uint32_t kDefaultRenderDelayMs = 10;
  static constexpr int64_t kOldRenderTimestampMs = 500;
  static constexpr int64_t kFutureRenderTimestampMs = 10000;
  static constexpr uint32_t kEventMaxWaitTimeMs = 200;
  static constexpr size_t kWarnStoredFrames = 100;
  // Each stored frame holds a pooled picture: a stalled renderer must not
  // drain the pool.
  static constexpr size_t kMaxStoredFrames = 300;

  // A delay outside 10..500 ms becomes 10 ms.
  explicit VideoRenderFrames(uint32_t render_delay_ms);
  VideoRenderFrames(const VideoRenderFrames&) = delete;
  VideoRenderFrames& operator=(const VideoRenderFrames&) = delete;

  // The number of stored frames after adding, -1 when refused.
  int32_t AddFrame(const VideoFrame& new_frame);
  // The newest frame whose release time has passed; older due ones are
  // dropped.
  absl::optional<VideoFrame> FrameToRender();
  // Ms until the oldest frame is due (0 when it is), 200 without frames.
  uint32_t TimeToNextFrameRelease();
  bool HasPendingFrames() const { return !incoming_frames_.empty(); }
  uint32_t render_delay_ms() const { return render_delay_ms_; }

 private:
  std::list<VideoFrame> incoming_frames_;
  const uint32_t render_delay_ms_;
  int64_t last_render_time_ms_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_VIDEO_RENDER_FRAMES_H_
