#include "media_engine2/webrtc/api/video/video_frame.h"

#include <utility>

namespace webrtc {

VideoFrame::Builder::Builder() = default;
VideoFrame::Builder::~Builder() = default;

VideoFrame VideoFrame::Builder::build() {
  VideoFrame frame(video_frame_buffer_, rotation_, timestamp_us_);
  frame.timestamp_rtp_ = timestamp_rtp_;
  frame.ntp_time_ms_ = ntp_time_ms_;
  frame.color_space_ = color_space_;
  return frame;
}

VideoFrame::Builder& VideoFrame::Builder::set_video_frame_buffer(
    const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
  video_frame_buffer_ = buffer;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_timestamp_ms(int64_t timestamp_ms) {
  timestamp_us_ = timestamp_ms * 1000;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_timestamp_us(int64_t timestamp_us) {
  timestamp_us_ = timestamp_us;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_timestamp_rtp(uint32_t timestamp_rtp) {
  timestamp_rtp_ = timestamp_rtp;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_ntp_time_ms(int64_t ntp_time_ms) {
  ntp_time_ms_ = ntp_time_ms;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_rotation(VideoRotation rotation) {
  rotation_ = rotation;
  return *this;
}

VideoFrame::Builder& VideoFrame::Builder::set_color_space(const ColorSpace& color_space) {
  color_space_ = color_space;
  return *this;
}

VideoFrame::VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, VideoRotation rotation,
                       int64_t timestamp_us)
    : video_frame_buffer_(buffer), timestamp_us_(timestamp_us), rotation_(rotation) {}

VideoFrame::VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, uint32_t timestamp_rtp,
                       int64_t render_time_ms, VideoRotation rotation)
    : video_frame_buffer_(buffer),
      timestamp_rtp_(timestamp_rtp),
      timestamp_us_(render_time_ms * 1000),
      rotation_(rotation) {}

VideoFrame::VideoFrame(const VideoFrame&) = default;
VideoFrame& VideoFrame::operator=(const VideoFrame&) = default;

VideoFrame::VideoFrame(VideoFrame&& other) noexcept { *this = std::move(other); }

VideoFrame& VideoFrame::operator=(VideoFrame&& other) noexcept {
  if (this == &other) return *this;
  video_frame_buffer_ = std::move(other.video_frame_buffer_);
  timestamp_rtp_ = other.timestamp_rtp_;
  ntp_time_ms_ = other.ntp_time_ms_;
  timestamp_us_ = other.timestamp_us_;
  rotation_ = other.rotation_;
  color_space_ = other.color_space_;
  is_fake_422_ = other.is_fake_422_;
  frame_path_times_ = other.frame_path_times_;
  // The source keeps neither buffer nor vectors.
  processing_intervals_ = std::exchange(other.processing_intervals_, {});
  stage_intervals_ = other.stage_intervals_;
  metadata_ = std::exchange(other.metadata_, {});
  return *this;
}

VideoFrame::~VideoFrame() = default;

int VideoFrame::width() const { return video_frame_buffer_ ? video_frame_buffer_->width() : 0; }

int VideoFrame::height() const { return video_frame_buffer_ ? video_frame_buffer_->height() : 0; }

uint32_t VideoFrame::size() const {
  return static_cast<uint32_t>(width()) * static_cast<uint32_t>(height());
}

int64_t VideoFrame::render_time_ms() const { return timestamp_us_ / 1000; }

void VideoFrame::CopySideData(const VideoFrame& other) {
  frame_path_times_ = other.frame_path_times_;
  processing_intervals_ = other.processing_intervals_;
  stage_intervals_ = other.stage_intervals_;
  metadata_ = other.metadata_;
}

}  // namespace webrtc
