#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_QUALITY_OBSERVER_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_QUALITY_OBSERVER_H_

// How smoothly one received stream played, from its decoded frames: freezes
// (an inter-frame delay of at least max(3 x average, average + 150) ms once
// five delays are known), the smooth periods between them, time in HD, time
// in blocky (high-QP) video and resolution downswitches. Reported to the
// metrics histograms and the log when destroyed. The receive statistics proxy
// owns one per content type (camera or screen) and calls it under its lock;
// it has no lock of its own.

#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/api/video/video_content_type.h"
#include "media_engine2/webrtc/rtc_base/sample_counter.h"

namespace webrtc {

class VideoQualityObserver {
 public:
  explicit VideoQualityObserver(VideoContentType content_type);
  ~VideoQualityObserver();
  VideoQualityObserver(const VideoQualityObserver&) = delete;
  VideoQualityObserver& operator=(const VideoQualityObserver&) = delete;

  void OnDecodedFrame(absl::optional<uint8_t> qp, int width, int height, int64_t now_ms,
                      VideoCodecType codec);
  // The next frame starts a new smooth period and adds no inter-frame delay.
  void OnStreamInactive() { is_paused_ = true; }

 private:
  enum Resolution { kLow = 0, kMedium = 1, kHigh = 2 };

  void UpdateHistograms();

  int64_t last_frame_decoded_ms_ = -1;
  int64_t num_frames_decoded_ = 0;
  int64_t first_frame_decoded_ms_ = -1;
  int64_t last_frame_pixels_ = 0;
  uint8_t last_frame_qp_ = 0;
  int64_t last_unfreeze_time_ms_ = 0;
  rtc::SampleCounter interframe_delays_;
  rtc::SampleCounter freezes_durations_;
  rtc::SampleCounter smooth_playback_durations_;
  int64_t time_in_resolution_ms_[3] = {0, 0, 0};
  Resolution current_resolution_ = kLow;
  int num_resolution_downgrades_ = 0;
  int64_t time_in_blocky_video_ms_ = 0;
  const VideoContentType content_type_;
  bool is_paused_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_QUALITY_OBSERVER_H_
