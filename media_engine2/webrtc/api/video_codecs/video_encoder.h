#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_ENCODER_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_ENCODER_H_

// The interfaces through which the media engine drives video codecs, their
// callbacks and result codes. Calling order expected by every implementation:
// create, InitEncode / InitDecode, register the callback, rate and channel
// updates with Encode / Decode calls, Release, then InitEncode / InitDecode
// again or destruction. Codecs call their callbacks from within Encode and
// Decode unless their own documentation says otherwise.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video_bitrate_allocation.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec.h"

namespace webrtc {

// Result codes of the codec operations.
constexpr int32_t WEBRTC_VIDEO_CODEC_NOTHING_PRODUCED = 1;  // not an error
constexpr int32_t WEBRTC_VIDEO_CODEC_SUCCESS = 0;
constexpr int32_t WEBRTC_VIDEO_CODEC_FAILURE = -1;
constexpr int32_t WEBRTC_VIDEO_CODEC_OUT_OF_MEMORY = -3;
constexpr int32_t WEBRTC_VIDEO_CODEC_BAD_PARAMETER = -4;
constexpr int32_t WEBRTC_VIDEO_CODEC_NOT_INITIALISED = -7;
constexpr int32_t WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE = -13;
constexpr int32_t WEBRTC_VIDEO_CODEC_SIMULCAST_NOT_SUPPORTED = -15;

// Codec-specific information handed with encoded frames; defined with the
// codec wrappers.
struct CodecSpecificInfo;

// One entry per NAL unit of an encoded H.264 frame.
class RtpFragmentationHeader {
 public:
  RtpFragmentationHeader();
  RtpFragmentationHeader(const RtpFragmentationHeader&);
  RtpFragmentationHeader& operator=(const RtpFragmentationHeader&);
  ~RtpFragmentationHeader();

  // Grows every array to `size` entries (old entries kept, new ones zero); a
  // smaller or equal size changes nothing.
  void allocate(size_t size);

  uint16_t fragmentationVectorSize = 0;
  std::vector<uint32_t> fragmentationOffset;  // after the start code
  std::vector<uint32_t> fragmentationLength;
  std::vector<uint16_t> fragmentationTimeDiff;
  std::vector<uint8_t> fragmentationPlType;
};

// Quantiser thresholds that drive quality scaling.
struct ScalingSettings {
  struct QpThresholds {
    QpThresholds(int32_t low, int32_t high) : low(low), high(high) {}
    int32_t low;
    int32_t high;
  };
  static constexpr int32_t kDefaultMinPixelsPerFrame = 57600;

  ScalingSettings();
  ScalingSettings(int32_t low, int32_t high);
  ScalingSettings(int32_t low, int32_t high, int32_t min_pixels);

  absl::optional<QpThresholds> thresholds;
  int32_t min_pixels_per_frame = kDefaultMinPixelsPerFrame;
};

// Frames the receivers hold that the encoder may reference.
struct ReferenceHints {
  std::vector<int32_t> good_frame_ids;
  bool many_receivers = false;  // skip the hint: too many receivers to follow
  int32_t reference_hint = 0;
};

class VideoEncoder {
 public:
  class Callback {
   public:
    struct Result {
      enum Error { OK = 0, ERROR_SEND_FAILED = 1 };
      Result() = default;
      explicit Result(Error error) : error(error) {}
      Result(Error error, uint32_t frame_id) : error(error), frame_id(frame_id) {}
      Error error = OK;
      uint32_t frame_id = 0;
      bool drop_next_frame = false;
    };

    virtual ~Callback() = default;
    // `codec_specific_info` and `fragmentation` may be null.
    virtual Result OnEncodedFrame(const EncodedImage& encoded_image,
                                  const CodecSpecificInfo* codec_specific_info,
                                  const RtpFragmentationHeader* fragmentation) = 0;
    virtual void ReportDroppedFrame(uint8_t /*reason*/) {}
    // A frame passed the sending side's checks and goes to the encoder now.
    virtual void OnFrameGoesToEncoder() {}
  };

  virtual ~VideoEncoder() = default;

  // `codec_settings` may be null.
  virtual int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                             uint32_t max_payload_size) = 0;
  // The callback is not owned.
  virtual int32_t RegisterEncodeCompleteCallback(Callback* callback) = 0;
  virtual int32_t Release() = 0;
  // `codec_specific_info` and `frame_types` may be null.
  virtual int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                         const std::vector<FrameType>* frame_types) = 0;
  // `packet_loss` is a fraction of 255.
  virtual int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) = 0;
  virtual int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate);
  virtual int32_t SetRateAllocation(const VideoBitrateAllocation& allocation,
                                    uint32_t framerate) = 0;
  virtual ScalingSettings GetScalingSettings() const = 0;
  virtual bool HandlesNativeBuffers() const { return false; }
  // Static text, not owned by the caller.
  virtual const char* GetImplementationName() const = 0;
  // Which frames the receivers still hold; encoders that cannot use it ignore
  // it. (Also called SetReferenceFeedback.)
  virtual void SetReferenceHints(const ReferenceHints& /*hints*/) {}
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_CODECS_VIDEO_ENCODER_H_
