#ifndef MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_ADAPTING_VIDEO_SOURCE_H_
#define MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_ADAPTING_VIDEO_SOURCE_H_

#include <cstdint>
#include <mutex>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_source_interface.h"
#include "media_engine2/webrtc/media/base/videoadapter.h"
#include "media_engine2/webrtc/media/base/videobroadcaster.h"

namespace rtc {

// Base of video sources that own one adapter and one broadcaster: a subclass
// asks AdaptFrame for the size of each captured frame, crops and scales it,
// and hands the result to OnFrame, which rotates I420 frames for sinks that
// want them upright. The sinks' merged wants drive the adapter's limits.
// Thread: the capture thread brings the frames; sinks are added on any.
class AdaptingVideoSource : public webrtc::VideoFrameSource {
 public:
  AdaptingVideoSource();
  explicit AdaptingVideoSource(int32_t required_alignment);
  ~AdaptingVideoSource() override;

  void AddOrUpdateSink(webrtc::VideoFrameSink* sink, const VideoSinkWants& wants) override;
  void RemoveSink(webrtc::VideoFrameSink* sink) override;

  // The width and height of the last frame offered to AdaptFrame.
  absl::optional<std::pair<int32_t, int32_t>> last_input_size() const;

 protected:
  // False drops the frame (no sinks, or the adapter's decision). The crop
  // rectangle is centred.
  bool AdaptFrame(int32_t width, int32_t height, int64_t time_us, int32_t* out_width,
                  int32_t* out_height, int32_t* crop_width, int32_t* crop_height, int32_t* crop_x,
                  int32_t* crop_y);
  void OnFrame(const webrtc::VideoFrame& frame);
  bool WantsRotationApplied() const;

  cricket::VideoAdapter* video_adapter() { return &video_adapter_; }
  VideoBroadcaster* broadcaster() { return &broadcaster_; }

 private:
  void OnSinkWantsChanged(const VideoSinkWants& wants);

  cricket::VideoAdapter video_adapter_;
  mutable std::mutex stats_mutex_;
  absl::optional<std::pair<int32_t, int32_t>> last_input_size_;
  VideoBroadcaster broadcaster_;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_MEDIA_BASE_ADAPTING_VIDEO_SOURCE_H_
