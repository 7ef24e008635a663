#include "media_engine2/webrtc/media/base/adapting_video_source.h"

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"

namespace rtc {

AdaptingVideoSource::AdaptingVideoSource() : AdaptingVideoSource(1) {}
AdaptingVideoSource::AdaptingVideoSource(int32_t required_alignment)
    : video_adapter_(required_alignment) {}
AdaptingVideoSource::~AdaptingVideoSource() = default;

void AdaptingVideoSource::AddOrUpdateSink(webrtc::VideoFrameSink* sink,
                                          const VideoSinkWants& wants) {
  broadcaster_.AddOrUpdateSink(sink, wants);
  OnSinkWantsChanged(broadcaster_.Wants());
}

void AdaptingVideoSource::RemoveSink(webrtc::VideoFrameSink* sink) {
  broadcaster_.RemoveSink(sink);
  OnSinkWantsChanged(broadcaster_.Wants());
}

void AdaptingVideoSource::OnSinkWantsChanged(const VideoSinkWants& wants) {
  video_adapter_.SetResolutionAndRateLimits(wants.target_pixel_count, wants.max_pixel_count,
                                            wants.max_framerate_fps);
}

absl::optional<std::pair<int32_t, int32_t>> AdaptingVideoSource::last_input_size() const {
  std::lock_guard<std::mutex> lock(stats_mutex_);
  return last_input_size_;
}

bool AdaptingVideoSource::AdaptFrame(int32_t width, int32_t height, int64_t time_us,
                                     int32_t* out_width, int32_t* out_height, int32_t* crop_width,
                                     int32_t* crop_height, int32_t* crop_x, int32_t* crop_y) {
  {
    std::lock_guard<std::mutex> lock(stats_mutex_);
    last_input_size_ = std::make_pair(width, height);
  }
  // Without sinks the adapter never sees the frame, so its gate and counters
  // only count frames someone wants.
  if (!broadcaster_.FrameWanted()) return false;
  if (!video_adapter_.DecideFrameSize(width, height, time_us * 1000, crop_width, crop_height,
                                      out_width, out_height)) {
    broadcaster_.OnFrameDiscarded();
    return false;
  }
  *crop_x = (width - *crop_width) / 2;
  *crop_y = (height - *crop_height) / 2;
  return true;
}

void AdaptingVideoSource::OnFrame(const webrtc::VideoFrame& frame) {
  const rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  const bool planar = buffer && (buffer->type() == webrtc::VideoFrameBuffer::Type::kI420 ||
                                 buffer->type() == webrtc::VideoFrameBuffer::Type::kI422Fake);
  if (WantsRotationApplied() && frame.rotation() != webrtc::kVideoRotation_0 && planar) {
    rtc::scoped_refptr<webrtc::I420Buffer> rotated =
        webrtc::I420Buffer::Rotate(*buffer->GetI420(), frame.rotation());
    if (!rotated) return;  // the pool refused; the frame is lost
    webrtc::VideoFrame upright(rotated, webrtc::kVideoRotation_0, frame.timestamp_us());
    upright.CopySideData(frame);
    broadcaster_.OnFrame(upright);
    return;
  }
  broadcaster_.OnFrame(frame);
}

bool AdaptingVideoSource::WantsRotationApplied() const {
  return broadcaster_.Wants().rotation_applied;
}

}  // namespace rtc
