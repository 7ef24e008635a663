#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_QUALITY_SCALING_EXPERIMENT_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_QUALITY_SCALING_EXPERIMENT_H_

// QP thresholds and smoothing of the quality scaler from the trial
// "WebRTC-Video-QualityScaling", whose value is
// "Enabled-vp8_low,vp8_high,vp9_low,vp9_high,h264_low,h264_high,generic_low,
// generic_high,alpha_high,alpha_low,drop". Every call reads the trial again;
// any thread.

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"

namespace webrtc {

class QualityScalingExperiment {
 public:
  struct Settings {
    int vp8_low = 0;
    int vp8_high = 0;
    int vp9_low = 0;
    int vp9_high = 0;
    int h264_low = 0;
    int h264_high = 0;
    int generic_low = 0;
    int generic_high = 0;
    float alpha_high = 0;
    float alpha_low = 0;
    int drop = 0;
  };

  struct QpThresholds {
    int low = 0;
    int high = 0;
  };

  struct Config {
    float alpha_high = 0.9995f;
    float alpha_low = 0.9999f;
    // Also count drops that are not caused by the encoder's rate control.
    bool use_all_drop_reasons = false;
  };

  static bool Enabled();
  // All eleven values, or none (logged) when the value has fewer.
  static absl::optional<Settings> ParseSettings();
  // The pair of `codec_type` when it is valid: 0 < low <= high <= the codec's
  // largest QP (VP8 127, VP9 and generic 255, H.264 51).
  static absl::optional<QpThresholds> GetQpThresholds(VideoCodecType codec_type);
  // The defaults above, replaced by valid trial values.
  static Config GetConfig();
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_EXPERIMENTS_QUALITY_SCALING_EXPERIMENT_H_
