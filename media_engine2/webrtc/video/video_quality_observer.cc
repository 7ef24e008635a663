#include "media_engine2/webrtc/video/video_quality_observer.h"

#include <algorithm>
#include <string>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/string_builder.h"
#include "media_engine2/webrtc/video/stats_histograms.h"

namespace webrtc {
namespace {

constexpr int kMinFrameSamplesToDetectFreeze = 5;
constexpr int kMinIncreaseForFreezeMs = 150;
constexpr int kAvgInterframeDelaysToFreeze = 3;
constexpr int64_t kMinVideoDurationMs = 3000;
constexpr int64_t kHighResolutionPixels = 960 * 540;
constexpr int64_t kMediumResolutionPixels = 640 * 360;
constexpr int kBlockyQpThresholdVp8 = 70;
constexpr int kBlockyQpThresholdVp9 = 60;

bool IsBlocky(VideoCodecType codec, int qp) {
  if (codec == kVideoCodecVP8) return qp > kBlockyQpThresholdVp8;
  if (codec == kVideoCodecVP9) return qp > kBlockyQpThresholdVp9;
  return false;
}

}  // namespace

VideoQualityObserver::VideoQualityObserver(VideoContentType content_type)
    : content_type_(content_type) {}

VideoQualityObserver::~VideoQualityObserver() { UpdateHistograms(); }

void VideoQualityObserver::OnDecodedFrame(absl::optional<uint8_t> qp, int width, int height,
                                          int64_t now_ms, VideoCodecType codec) {
  if (num_frames_decoded_ == 0) {
    first_frame_decoded_ms_ = now_ms;
    last_unfreeze_time_ms_ = now_ms;
  }
  ++num_frames_decoded_;

  if (!is_paused_ && num_frames_decoded_ > 1) {
    const int64_t delay_ms = now_ms - last_frame_decoded_ms_;
    interframe_delays_.AddSample(static_cast<int>(delay_ms));
    const absl::optional<int> average = interframe_delays_.Average(kMinFrameSamplesToDetectFreeze);
    if (average && delay_ms >= std::max(kAvgInterframeDelaysToFreeze * *average,
                                        *average + kMinIncreaseForFreezeMs)) {
      freezes_durations_.AddSample(static_cast<int>(delay_ms));
      smooth_playback_durations_.AddSample(
          static_cast<int>(last_frame_decoded_ms_ - last_unfreeze_time_ms_));
      last_unfreeze_time_ms_ = now_ms;
    } else {
      time_in_resolution_ms_[current_resolution_] += delay_ms;
      if (IsBlocky(codec, qp.value_or(0))) time_in_blocky_video_ms_ += delay_ms;
    }
  }

  if (is_paused_) {
    // The gap across the pause is neither measured nor playback.
    is_paused_ = false;
    if (last_frame_decoded_ms_ > last_unfreeze_time_ms_) {
      smooth_playback_durations_.AddSample(
          static_cast<int>(last_frame_decoded_ms_ - last_unfreeze_time_ms_));
    }
    last_unfreeze_time_ms_ = now_ms;
  }

  const int64_t pixels = int64_t{width} * height;
  if (pixels >= kHighResolutionPixels) {
    current_resolution_ = kHigh;
  } else if (pixels >= kMediumResolutionPixels) {
    current_resolution_ = kMedium;
  } else {
    current_resolution_ = kLow;
  }
  if (pixels < last_frame_pixels_) ++num_resolution_downgrades_;

  last_frame_decoded_ms_ = now_ms;
  last_frame_qp_ = qp.value_or(0);
  last_frame_pixels_ = pixels;
}

void VideoQualityObserver::UpdateHistograms() {
  if (num_frames_decoded_ == 0) return;
  if (last_frame_decoded_ms_ > last_unfreeze_time_ms_) {
    smooth_playback_durations_.AddSample(
        static_cast<int>(last_frame_decoded_ms_ - last_unfreeze_time_ms_));
  }

  char buffer[2048];
  rtc::StringBuilder log(buffer, sizeof(buffer));
  const std::string prefix = videocontenttypehelpers::IsScreenshare(content_type_)
                                 ? "WebRTC.Video.Screenshare"
                                 : "WebRTC.Video";
  auto report = [&](const char* metric, int max, int64_t value) {
    const std::string name = prefix + metric;
    AddCountsSampleByName(name, 1, max, static_cast<int>(value));
    log.AppendString(name).AppendChar(' ').AppendInt64(value).AppendChar('\n');
  };

  if (const absl::optional<int> mean = smooth_playback_durations_.Average(1)) {
    report(".MeanTimeBetweenFreezesMs", 100000, *mean);
  }
  if (const absl::optional<int> mean = freezes_durations_.Average(1)) {
    report(".MeanFreezeDurationMs", 100000, *mean);
  }
  const int64_t video_duration_ms = last_frame_decoded_ms_ - first_frame_decoded_ms_;
  if (video_duration_ms >= kMinVideoDurationMs) {
    report(".TimeInHdPercentage", 100, time_in_resolution_ms_[kHigh] * 100 / video_duration_ms);
    report(".TimeInBlockyVideoPercentage", 100, time_in_blocky_video_ms_ * 100 / video_duration_ms);
    report(".NumberResolutionDownswitchesPerMinute", 100,
           int64_t{num_resolution_downgrades_} * 60000 / video_duration_ms);
  }
  RTC_LOG(LS_INFO) << log.str();
}

}  // namespace webrtc
