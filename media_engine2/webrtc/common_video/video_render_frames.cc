#include "media_engine2/webrtc/common_video/video_render_frames.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

namespace {

uint32_t EnsureValidRenderDelay(uint32_t render_delay_ms) {
  return render_delay_ms < VideoRenderFrames::kMinRenderDelayMs ||
                 render_delay_ms > VideoRenderFrames::kMaxRenderDelayMs
             ? VideoRenderFrames::kDefaultRenderDelayMs
             : render_delay_ms;
}

}  // namespace

VideoRenderFrames::VideoRenderFrames(uint32_t render_delay_ms)
    : render_delay_ms_(EnsureValidRenderDelay(render_delay_ms)) {}

int32_t VideoRenderFrames::AddFrame(const VideoFrame& new_frame) {
  const int64_t now_ms = rtc::ClockNowMillis();
  const int64_t render_time_ms = new_frame.render_time_ms();
  // A frame into an empty list is never too old: it is the only one there is.
  if (!incoming_frames_.empty() && render_time_ms + kOldRenderTimestampMs < now_ms) {
    RTC_LOG(LS_WARNING) << "Too old frame, timestamp=" << new_frame.timestamp();
    return -1;
  }
  if (render_time_ms > now_ms + kFutureRenderTimestampMs) {
    RTC_LOG(LS_WARNING) << "Frame too long into the future, timestamp=" << new_frame.timestamp();
    return -1;
  }
  if (render_time_ms < last_render_time_ms_) {
    RTC_LOG(LS_WARNING) << "Frame scheduled out of order, render_time=" << render_time_ms
                        << ", latest=" << last_render_time_ms_;
    return -1;
  }
  if (incoming_frames_.size() >= kMaxStoredFrames) {
    RTC_LOG(LS_WARNING) << "Too many stored incoming frames (" << incoming_frames_.size()
                        << "), dropping frame, timestamp=" << new_frame.timestamp();
    return -1;
  }
  last_render_time_ms_ = render_time_ms;
  incoming_frames_.push_back(new_frame);
  if (incoming_frames_.size() > kWarnStoredFrames) {
    RTC_LOG(LS_WARNING) << "Stored incoming frames: " << incoming_frames_.size();
  }
  return static_cast<int32_t>(incoming_frames_.size());
}

absl::optional<VideoFrame> VideoRenderFrames::FrameToRender() {
  absl::optional<VideoFrame> render_frame;
  while (!incoming_frames_.empty() && TimeToNextFrameRelease() == 0) {
    render_frame = std::move(incoming_frames_.front());
    incoming_frames_.pop_front();
  }
  return render_frame;
}

uint32_t VideoRenderFrames::TimeToNextFrameRelease() {
  if (incoming_frames_.empty()) return kEventMaxWaitTimeMs;
  const int64_t time_to_release =
      incoming_frames_.front().render_time_ms() - render_delay_ms_ - rtc::ClockNowMillis();
  return time_to_release < 0 ? 0u : static_cast<uint32_t>(time_to_release);
}

}  // namespace webrtc
