#ifndef MEDIA_ENGINE2_WEBRTC_MEDIA_ENGINE_SIMULCAST_ENCODER_ADAPTER_H_
#define MEDIA_ENGINE2_WEBRTC_MEDIA_ENGINE_SIMULCAST_ENCODER_ADAPTER_H_

#include <cstdint>
#include <memory>
#include <stack>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/video_codecs/sdp_video_format.h"
#include "media_engine2/webrtc/api/video_codecs/video_codec_factory.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"

namespace webrtc {

// Serves a simulcast configuration with one single-stream encoder per stream,
// all made by one factory: scales each input frame to every stream's size,
// shares key-frame requests between the streams, splits the bitrate
// allocation by stream and tags each stream's output with its simulcast
// index. Encoders are kept across Release for the next InitEncode.
//
// Thread: the encoder thread only; the stream encoders report on it too.
class SimulcastEncoderAdapter : public VideoEncoder {
 public:
  // `factory` must outlive the adapter.
  SimulcastEncoderAdapter(VideoEncoderFactory* factory, const SdpVideoFormat& format);
  ~SimulcastEncoderAdapter() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) override;
  int32_t SetRateAllocation(const VideoBitrateAllocation& allocation, uint32_t framerate) override;
  ScalingSettings GetScalingSettings() const override;
  bool HandlesNativeBuffers() const override;
  const char* GetImplementationName() const override;

  // An encoded image of stream `stream_idx`, tagged and passed on.
  Callback::Result OnEncodedImage(size_t stream_idx, const EncodedImage& image,
                                  const CodecSpecificInfo* codec_specific_info,
                                  const RtpFragmentationHeader* fragmentation);

  absl::optional<uint32_t> boosted_screenshare_qp() const { return boosted_screenshare_qp_; }
  size_t stream_count() const { return streams_.size(); }
  // The settings stream `i`'s encoder was initialised with, for tests.
  static VideoCodec PopulateStreamCodec(const VideoCodec& settings, int stream_index,
                                        uint32_t start_bitrate_kbps, bool highest,
                                        absl::optional<uint32_t> boosted_screenshare_qp);

 private:
  class StreamCallback;
  struct StreamInfo {
    StreamInfo(std::unique_ptr<VideoEncoder> encoder, std::unique_ptr<StreamCallback> callback,
               uint16_t width, uint16_t height, bool send_stream);
    StreamInfo(StreamInfo&&) noexcept;
    StreamInfo& operator=(StreamInfo&&) noexcept;
    ~StreamInfo();

    std::unique_ptr<VideoEncoder> encoder;
    std::unique_ptr<StreamCallback> callback;
    uint16_t width;
    uint16_t height;
    bool key_frame_request = false;
    bool send_stream;
  };

  bool initialized_ = false;
  VideoEncoderFactory* const factory_;
  const SdpVideoFormat video_format_;
  VideoCodec codec_;
  std::vector<StreamInfo> streams_;
  Callback* encoded_complete_callback_ = nullptr;
  std::string implementation_name_;
  std::stack<std::unique_ptr<VideoEncoder>> stored_encoders_;
  absl::optional<uint32_t> boosted_screenshare_qp_;
};

// Wraps the encoder a factory makes for a format and, when that encoder
// cannot do simulcast (InitEncode answers -15), replaces it by a
// SimulcastEncoderAdapter over the same factory. Without an encoder from the
// factory every operation answers -1.
// Thread: the encoder thread only.
class EncoderSimulcastProxy : public VideoEncoder {
 public:
  // `factory` must outlive the proxy.
  EncoderSimulcastProxy(VideoEncoderFactory* factory, const SdpVideoFormat& format);
  ~EncoderSimulcastProxy() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) override;
  int32_t SetRateAllocation(const VideoBitrateAllocation& allocation, uint32_t framerate) override;
  ScalingSettings GetScalingSettings() const override;
  bool HandlesNativeBuffers() const override;
  const char* GetImplementationName() const override;

 private:
  VideoEncoderFactory* const factory_;
  const SdpVideoFormat video_format_;
  std::unique_ptr<VideoEncoder> encoder_;
  Callback* callback_ = nullptr;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MEDIA_ENGINE_SIMULCAST_ENCODER_ADAPTER_H_
