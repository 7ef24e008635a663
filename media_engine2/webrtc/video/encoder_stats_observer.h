#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_ENCODER_STATS_OBSERVER_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_ENCODER_STATS_OBSERVER_H_

// What the video stream encoder reports about its work: captured, encoded
// and dropped frames, encode times, reconfigurations, adaptation and
// suspension. The send statistics proxy implements it. Called from the
// encoder's task queue; GetStats and InputFrameRate from any thread.

#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/call/video_send_stream.h"

namespace webrtc {

class EncodedImage;
class VideoEncoderConfig;
struct CodecSpecificInfo;
struct VideoStream;

class EncoderStatsObserver {
 public:
  // Steps of resolution and frame-rate reduction of one adaptation reason;
  // empty when that kind of adaptation is off.
  struct AdaptationCounts {
    absl::optional<int> resolution;
    absl::optional<int> fps;
  };

  enum class AdaptationReason { kNone = 0, kCpu = 1, kQuality = 2 };

  enum class DropReason {
    kSource = 0,            // at the capturer
    kEncoderQueue = 1,      // waiting for the encoder
    kEncoder = 2,           // by the encoder itself
    kMediaOptimization = 3  // by the rate limiter
  };

  virtual ~EncoderStatsObserver() = default;

  virtual void OnEncodeTimeMeasured(int encode_time_ms, int encode_usage_percent) = 0;
  virtual void OnFrameCaptured(int width, int height) = 0;
  // `codec_info` may be null.
  virtual void OnEncodedFrameSent(const EncodedImage& image,
                                  const CodecSpecificInfo* codec_info) = 0;
  virtual void OnFrameDrop(DropReason reason) = 0;
  virtual void OnEncoderConfigChanged(const VideoEncoderConfig& config,
                                      const std::vector<VideoStream>& streams) = 0;
  virtual void OnAdaptationUpdate(AdaptationReason reason, const AdaptationCounts& cpu,
                                  const AdaptationCounts& quality) = 0;
  virtual void OnMinPixelLimitHit() = 0;
  virtual void OnInitialQualityDownscale() = 0;
  virtual void OnSuspendedChanged(bool suspended) = 0;
  // One frame time; answers the frame-interval variation in percent.
  virtual int UpdateFrameIntervalVariation() = 0;
  virtual int InputFrameRate() = 0;
  virtual VideoSendStream::Stats GetStats() = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_ENCODER_STATS_OBSERVER_H_
