#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_SOURCE_INTERFACE_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_SOURCE_INTERFACE_H_

#include <climits>
#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_sink_interface.h"

namespace rtc {

// What a sink asks of its source.
struct VideoSinkWants {
  // The source rotates the pixels itself, so frames arrive with rotation 0.
  bool rotation_applied = false;
  bool black_frames = false;
  int32_t max_pixel_count = INT_MAX;
  absl::optional<int32_t> target_pixel_count;
  int32_t max_framerate_fps = INT_MAX;
};

template <typename VideoFrameT>
class VideoSourceInterface {
 public:
  virtual ~VideoSourceInterface() = default;
  // Adds `sink`, or replaces its wants when it is attached already.
  virtual void AddOrUpdateSink(VideoSinkInterface<VideoFrameT>* sink,
                               const VideoSinkWants& wants) = 0;
  virtual void RemoveSink(VideoSinkInterface<VideoFrameT>* sink) = 0;

  // The names the SDK's video nodes use for the same operations.
  void attachSink(VideoSinkInterface<VideoFrameT>* sink, const VideoSinkWants& wants) {
    AddOrUpdateSink(sink, wants);
  }
  void detachSink(VideoSinkInterface<VideoFrameT>* sink) { RemoveSink(sink); }
};

}  // namespace rtc

namespace webrtc {

class VideoFrame;
using VideoFrameSink = rtc::VideoSinkInterface<VideoFrame>;
using VideoFrameSource = rtc::VideoSourceInterface<VideoFrame>;

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_SOURCE_INTERFACE_H_
