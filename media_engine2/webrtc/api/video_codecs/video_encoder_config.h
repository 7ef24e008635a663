#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_ENCODER_CONFIG_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_ENCODER_CONFIG_H_

// The encoder configuration from which codec settings are built. Bitrates in
// here are bps.

#include <cstdint>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

// One configured stream.
struct VideoStream {
  VideoStream();
  VideoStream(const VideoStream&);
  ~VideoStream();

  int32_t width = 0;
  int32_t height = 0;
  int32_t max_framerate = -1;
  int32_t min_bitrate_bps = -1;
  int32_t target_bitrate_bps = -1;
  int32_t max_bitrate_bps = -1;
  int32_t max_qp = -1;
  absl::optional<int32_t> num_temporal_layers;
  absl::optional<double> bitrate_priority;
  bool active = true;
};

class VideoEncoderConfig;

// Turns a configuration into the streams to encode at a given input size.
class VideoStreamFactoryInterface : public rtc::RefCountInterface {
 public:
  virtual std::vector<VideoStream> CreateEncoderStreams(int width, int height,
                                                        const VideoEncoderConfig& config) = 0;

 protected:
  ~VideoStreamFactoryInterface() override = default;
};

// Codec settings of one codec, shared by reference between configuration
// copies; each kind fills only its own codec's part of the settings.
class EncoderSpecificSettings : public rtc::RefCountInterface {
 public:
  virtual void FillVideoCodecVp8(VideoCodecVP8* vp8_settings) const;
  virtual void FillVideoCodecVp9(VideoCodecVP9* vp9_settings) const;
  virtual void FillVideoCodecH264(VideoCodecH264* h264_settings) const;
  virtual void FillVideoCodecH265(VideoCodecH265* h265_settings) const;

 protected:
  ~EncoderSpecificSettings() override = default;
};

class Vp8EncoderSpecificSettings : public EncoderSpecificSettings {
 public:
  explicit Vp8EncoderSpecificSettings(const VideoCodecVP8& specifics) : specifics_(specifics) {}
  void FillVideoCodecVp8(VideoCodecVP8* vp8_settings) const override;

 private:
  VideoCodecVP8 specifics_;
};

class Vp9EncoderSpecificSettings : public EncoderSpecificSettings {
 public:
  explicit Vp9EncoderSpecificSettings(const VideoCodecVP9& specifics) : specifics_(specifics) {}
  void FillVideoCodecVp9(VideoCodecVP9* vp9_settings) const override;

 private:
  VideoCodecVP9 specifics_;
};

class H264EncoderSpecificSettings : public EncoderSpecificSettings {
 public:
  explicit H264EncoderSpecificSettings(const VideoCodecH264& specifics) : specifics_(specifics) {}
  void FillVideoCodecH264(VideoCodecH264* h264_settings) const override;

 private:
  VideoCodecH264 specifics_;
};

class H265EncoderSpecificSettings : public EncoderSpecificSettings {
 public:
  explicit H265EncoderSpecificSettings(const VideoCodecH265& specifics) : specifics_(specifics) {}
  void FillVideoCodecH265(VideoCodecH265* h265_settings) const override;

 private:
  VideoCodecH265 specifics_;
};

// Calls the fill of `codec`'s type with its codec-specific settings.
void FillEncoderSpecificSettings(const EncoderSpecificSettings& settings, VideoCodec* codec);

class VideoEncoderConfig {
 public:
  enum class ContentType { kRealtimeVideo = 0, kScreen = 1 };

  VideoEncoderConfig();
  VideoEncoderConfig(const VideoEncoderConfig&);
  VideoEncoderConfig(VideoEncoderConfig&&);
  VideoEncoderConfig& operator=(const VideoEncoderConfig&);
  ~VideoEncoderConfig();

  VideoCodecType codec_type = kVideoCodecGeneric;
  SdpVideoFormat video_format{"Unset"};
  rtc::scoped_refptr<VideoStreamFactoryInterface> video_stream_factory;
  std::vector<SimulcastStream> spatial_layers;
  ContentType content_type = ContentType::kRealtimeVideo;
  rtc::scoped_refptr<EncoderSpecificSettings> encoder_specific_settings;
  int32_t min_transmit_bitrate_bps = 0;
  int32_t max_bitrate_bps = 0;
  double bitrate_priority = 1.0;
  std::vector<VideoStream> simulcast_layers;
  uint32_t number_of_streams = 0;
  int32_t degradation_preference = 0;
  int32_t num_of_encoder_cores = 0;
  int32_t posted_frames_waiting_for_encode = 0;
  VideoEncoderOptions encoder_options;
  bool frame_dropping_allowed = true;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_ENCODER_CONFIG_H_
