#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_FRAME_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_FRAME_H_

// Video values: frames (this header) over their buffers (video_frame_buffer.h),
// encoded images (encoded_image.h), rotation, content type and timing, and the
// sink and source faces frames travel through (video_sink_interface.h,
// video_source_interface.h).

#include <array>
#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_frame_buffer.h"
#include "media_engine2/webrtc/api/video/video_rotation.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

// Colour description of a picture, as its producer knows it.
struct ColorSpace {
  ColorSpace() = default;
  ColorSpace(int32_t primaries, int32_t transfer, int32_t matrix, int32_t range)
      : primaries(primaries), transfer(transfer), matrix(matrix), range(range) {}
  bool operator==(const ColorSpace& o) const {
    return primaries == o.primaries && transfer == o.transfer && matrix == o.matrix &&
           range == o.range;
  }
  int32_t primaries = 0;
  int32_t transfer = 0;
  int32_t matrix = 0;
  int32_t range = 0;
};

// A span of wall-clock milliseconds (the runtime's corrected clock).
struct FrameInterval {
  int64_t begin_ms = 0;
  int64_t end_ms = 0;
  bool operator==(const FrameInterval& o) const {
    return begin_ms == o.begin_ms && end_ms == o.end_ms;
  }
};

constexpr int kFrameStageCount = 7;

// The raw video frame value: a shared pixel buffer, timestamps, rotation and
// the side data that travels with the picture from capture to render. A frame
// is owned by one thread at a time; copies share the buffer.
class VideoFrame {
 public:
  class Builder {
   public:
    Builder();
    ~Builder();

    VideoFrame build();
    Builder& set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer);
    Builder& set_timestamp_ms(int64_t timestamp_ms);
    Builder& set_timestamp_us(int64_t timestamp_us);
    Builder& set_timestamp_rtp(uint32_t timestamp_rtp);
    Builder& set_ntp_time_ms(int64_t ntp_time_ms);
    Builder& set_rotation(VideoRotation rotation);
    Builder& set_color_space(const ColorSpace& color_space);

   private:
    rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
    int64_t timestamp_us_ = 0;
    uint32_t timestamp_rtp_ = 0;
    int64_t ntp_time_ms_ = 0;
    VideoRotation rotation_ = kVideoRotation_0;
    absl::optional<ColorSpace> color_space_;
  };

  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, VideoRotation rotation,
             int64_t timestamp_us);
  VideoFrame(const rtc::scoped_refptr<VideoFrameBuffer>& buffer, uint32_t timestamp_rtp,
             int64_t render_time_ms, VideoRotation rotation);
  VideoFrame(const VideoFrame&);
  VideoFrame(VideoFrame&&) noexcept;
  VideoFrame& operator=(const VideoFrame&);
  VideoFrame& operator=(VideoFrame&&) noexcept;
  ~VideoFrame();

  // 0 without a buffer.
  int width() const;
  int height() const;
  uint32_t size() const;

  // May be empty; every user checks.
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer() const { return video_frame_buffer_; }
  void set_video_frame_buffer(const rtc::scoped_refptr<VideoFrameBuffer>& buffer) {
    video_frame_buffer_ = buffer;
  }

  uint32_t timestamp() const { return timestamp_rtp_; }
  void set_timestamp(uint32_t timestamp) { timestamp_rtp_ = timestamp; }
  int64_t ntp_time_ms() const { return ntp_time_ms_; }
  void set_ntp_time_ms(int64_t ntp_time_ms) { ntp_time_ms_ = ntp_time_ms; }
  int64_t timestamp_us() const { return timestamp_us_; }
  void set_timestamp_us(int64_t timestamp_us) { timestamp_us_ = timestamp_us; }
  // timestamp_us / 1000, truncated toward zero.
  int64_t render_time_ms() const;

  VideoRotation rotation() const { return rotation_; }
  void set_rotation(VideoRotation rotation) { rotation_ = rotation; }
  const absl::optional<ColorSpace>& color_space() const { return color_space_; }
  void set_color_space(const absl::optional<ColorSpace>& color_space) {
    color_space_ = color_space;
  }
  // Engaged and true when the buffer holds a 4:2:2 picture as double-height
  // 4:2:0.
  const absl::optional<bool>& is_fake_422() const { return is_fake_422_; }
  void set_is_fake_422(const absl::optional<bool>& value) { is_fake_422_ = value; }

  // [0] when the capture module received the frame, [1] when the local preview
  // took it; 0 when not set.
  const std::array<int64_t, 2>& frame_path_times() const { return frame_path_times_; }
  std::array<int64_t, 2>& mutable_frame_path_times() { return frame_path_times_; }
  // One entry per video filter that processed the frame.
  const std::vector<FrameInterval>& processing_intervals() const { return processing_intervals_; }
  std::vector<FrameInterval>& mutable_processing_intervals() { return processing_intervals_; }
  // Pipeline stages; the encoder wrapper fills [0] (encode begin and end).
  const std::array<FrameInterval, kFrameStageCount>& stage_intervals() const {
    return stage_intervals_;
  }
  std::array<FrameInterval, kFrameStageCount>& mutable_stage_intervals() {
    return stage_intervals_;
  }
  // The application's per-frame metadata bytes.
  const std::vector<uint8_t>& metadata() const { return metadata_; }
  void set_metadata(std::vector<uint8_t> metadata) { metadata_ = std::move(metadata); }

  // Copies the capture-to-render side data (path times, intervals, metadata)
  // of `other`, as a filter does when it makes a new frame from an old one.
  void CopySideData(const VideoFrame& other);

 private:
  rtc::scoped_refptr<VideoFrameBuffer> video_frame_buffer_;
  uint32_t timestamp_rtp_ = 0;
  int64_t ntp_time_ms_ = 0;
  int64_t timestamp_us_ = 0;
  VideoRotation rotation_ = kVideoRotation_0;
  absl::optional<ColorSpace> color_space_;
  absl::optional<bool> is_fake_422_;
  std::array<int64_t, 2> frame_path_times_{};
  std::vector<FrameInterval> processing_intervals_;
  std::array<FrameInterval, kFrameStageCount> stage_intervals_{};
  std::vector<uint8_t> metadata_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_FRAME_H_
