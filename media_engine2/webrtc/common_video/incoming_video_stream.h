#ifndef MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_INCOMING_VIDEO_STREAM_H_
#define MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_INCOMING_VIDEO_STREAM_H_

// Hands decoded frames to the renderer when they are due: each frame is
// queued on a high-priority task queue "IncomingVideoStream" into a render
// buffer and released to the sink at its render time less the render delay.
//
// Thread: the decoding thread runs OnFrame (one thread at a time); the render
// buffer and every call of the sink live on the task queue's thread.

#include <cstdint>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_sink_interface.h"
#include "media_engine2/webrtc/common_video/video_render_frames.h"
#include "media_engine2/webrtc/rtc_base/race_checker.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"

namespace webrtc {

class IncomingVideoStream : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  // `callback` (not owned) must outlive this object.
  IncomingVideoStream(int32_t delay_ms, rtc::VideoSinkInterface<VideoFrame>* callback);
  // Stops the queue first: frames still stored are never rendered.
  ~IncomingVideoStream() override;

  void OnFrame(const VideoFrame& video_frame) override;

 private:
  void Dequeue();

  rtc::ThreadOwnerGuard race_checker_;
  VideoRenderFrames render_buffers_;
  rtc::VideoSinkInterface<VideoFrame>* const callback_;
  // Last member: destroyed first, so no task runs on a half-destroyed object.
  rtc::TaskQueue incoming_render_queue_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_COMMON_VIDEO_INCOMING_VIDEO_STREAM_H_
