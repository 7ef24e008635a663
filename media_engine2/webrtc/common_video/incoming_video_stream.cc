#include "media_engine2/webrtc/common_video/incoming_video_stream.h"

#include "absl/types/optional.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {

IncomingVideoStream::IncomingVideoStream(int32_t delay_ms,
                                         rtc::VideoSinkInterface<VideoFrame>* callback)
    : render_buffers_(static_cast<uint32_t>(delay_ms)),
      callback_(callback),
      incoming_render_queue_("IncomingVideoStream", rtc::TaskQueue::kHigh) {}

IncomingVideoStream::~IncomingVideoStream() = default;

void IncomingVideoStream::OnFrame(const VideoFrame& video_frame) {
  rtc::ScopedTraceEvent trace("webrtc", "IncomingVideoStream::OnFrame");
  rtc::ThreadOwnerGuard::Scope race_checker(&race_checker_);
  RTC_CHECK(!race_checker.RaceDetected());
  incoming_render_queue_.Post([this, video_frame]() {
    // The first frame into an empty buffer starts the release chain.
    if (render_buffers_.AddFrame(video_frame) == 1) Dequeue();
  });
}

void IncomingVideoStream::Dequeue() {
  rtc::ScopedTraceEvent trace("webrtc", "IncomingVideoStream::Dequeue");
  absl::optional<VideoFrame> frame_to_render = render_buffers_.FrameToRender();
  if (frame_to_render) callback_->OnFrame(*frame_to_render);
  if (render_buffers_.HasPendingFrames()) {
    incoming_render_queue_.PostDelayed([this]() { Dequeue(); },
                                       render_buffers_.TimeToNextFrameRelease());
  }
}

}  // namespace webrtc
