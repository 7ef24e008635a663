#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_RENDER_FREEZE_COUNTER_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_RENDER_FREEZE_COUNTER_H_

// Render freezes of a received stream: every gap between rendered frames of
// at least 200, 300, 500 or 600 ms counts, with its length, for each of those
// thresholds it reaches. Window sums go into the statistics record at most
// every 2 s; a pause spanning several collections is split at them. The wait
// from construction to the first frame counts as a gap. No lock: its owner
// serialises access.

#include <cstdint>

#include "media_engine2/webrtc/call/video_receive_stream.h"

namespace webrtc {

class RenderFreezeCounter {
 public:
  static constexpr int64_t kCollectIntervalMs = 2000;

  explicit RenderFreezeCounter(int64_t now_ms) : reference_ms_(now_ms), window_start_ms_(now_ms) {}

  void AddRenderedFrame(int64_t now_ms);
  // Adds the window sums to `totals` (nothing before 2 s have passed since
  // the last collection).
  void CollectInto(int64_t now_ms, VideoReceiveStream::Stats* totals);

 private:
  struct WindowSum {
    int64_t time_ms = 0;
    uint32_t count = 0;
  };
  static constexpr int64_t kThresholdsMs[4] = {200, 300, 500, 600};

  void CountGap(int64_t now_ms);

  int64_t reference_ms_;
  int64_t window_start_ms_;
  WindowSum sums_[4];
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_RENDER_FREEZE_COUNTER_H_
