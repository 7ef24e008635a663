#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VIDEO_CODEC_INITIALIZER_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VIDEO_CODEC_INITIALIZER_H_

// Turns an encoder configuration and its stream list into codec settings and
// the bitrate allocator that matches the codec.

#include <functional>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_bitrate_allocator.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder_config.h"

namespace webrtc {

class VideoCodecInitializer {
 public:
  // Builds the allocator of VP9 (spatial layers) settings; its owner supplies
  // it, since the layered allocator lives with the encoder.
  using SvcAllocatorFactory =
      std::function<std::unique_ptr<VideoBitrateAllocator>(const VideoCodec& codec)>;

  // Fills `codec` and replaces `*bitrate_allocator`. Answers false (with a
  // log line, allocator cleared) for VP9 and multiplex settings when no
  // `svc_allocator_factory` is given or it builds nothing.
  static bool SetupCodec(const VideoEncoderConfig& config, const std::vector<VideoStream>& streams,
                         VideoCodec* codec,
                         std::unique_ptr<VideoBitrateAllocator>* bitrate_allocator,
                         const SvcAllocatorFactory& svc_allocator_factory = nullptr);

  // Streams past the four simulcast entries, and spatial layers past the five
  // layer entries, are dropped with a warning.
  static VideoCodec VideoEncoderConfigToVideoCodec(const VideoEncoderConfig& config,
                                                   const std::vector<VideoStream>& streams);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_VIDEO_CODEC_INITIALIZER_H_
