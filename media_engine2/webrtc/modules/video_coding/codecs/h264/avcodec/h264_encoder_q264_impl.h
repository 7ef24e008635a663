#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_H264_ENCODER_Q264_IMPL_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_H264_ENCODER_Q264_IMPL_H_

// The software H.264 encoder: one layer encoder over OpenH264 (through the
// Q264 C layer) whose every frame goes through the stream parser and rewriter
// before it is delivered with its fragmentation header. Runs on the encoder
// thread; no locks; the callback is invoked from within Encode.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/media/base/codec_description.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/internal_parser_h264.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/q264_encoder_c.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"

namespace webrtc {

// 33 fields: the 29 create fields of the C layer, then the start bitrate, the
// minimum and target bitrates (kbps) and the simulcast index.
struct Q264LayerConfig {
  std::array<int32_t, 33> f{};
  // The codec settings' entropy coding mode (1 CABAC, otherwise CAVLC).
  int32_t entropy_coding_mode = 0;
};

class Q264LayerEncoder {
 public:
  static constexpr int kMaxFeedback = 32;

  explicit Q264LayerEncoder(int layer_index) : layer_index_(layer_index) {}
  ~Q264LayerEncoder();

  void Open(const Q264LayerConfig& config);
  void SetCallback(VideoEncoder::Callback* callback) { callback_ = callback; }
  int32_t Encode(const VideoFrame& frame, CodecSpecificInfo* info,
                 const std::vector<FrameType>* frame_types);
  void SetRates(int32_t kbps, int64_t frame_rate) {
    bitrate_kbps_ = kbps;
    frame_rate_ = frame_rate;
  }
  void SetLossLevel(int32_t level) { loss_level_ = level; }
  void SetReferenceHints(const ReferenceHints& hints);

  int32_t loss_level() const { return loss_level_; }
  int feedback_count() const { return feedback_count_; }
  const std::array<int32_t, kMaxFeedback>& feedback() const { return feedback_; }

 private:
  void CloseHandle();
  void OpenHandle();

  bool opened_ = false;
  std::vector<uint8_t> image_buffer_;
  EncodedImage image_;
  VideoEncoder::Callback* callback_ = nullptr;
  q264::Handle* handle_ = nullptr;
  q264::CreateParams params_;
  int32_t bitrate_kbps_ = 0;
  int64_t frame_rate_ = 0;
  q264::RawFrame raw_;
  std::vector<uint8_t> output_;
  int32_t frame_index_ = -1;
  const int layer_index_;
  h264_parser::InternalParserH264 parser_;
  int64_t print_window_start_ms_ = -1;
  int feedback_count_ = 0;
  std::array<int32_t, kMaxFeedback> feedback_{};
  int32_t feedback_acknowledged_ = 0;
  int32_t loss_level_ = 0;
  // The lowest rate asked for since the handle opened, and when the rate
  // control was last started afresh (-1: never).
  int32_t rate_floor_kbps_ = 0;
  int64_t rate_restart_ms_ = -1;
};

class H264EncoderQ264Impl : public VideoEncoder {
 public:
  explicit H264EncoderQ264Impl(const cricket::VideoCodecDescription& codec);
  ~H264EncoderQ264Impl() override;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores,
                     uint32_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(Callback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) override;
  int32_t SetRateAllocation(const VideoBitrateAllocation& allocation, uint32_t framerate) override;
  ScalingSettings GetScalingSettings() const override;
  const char* GetImplementationName() const override;
  void SetReferenceHints(const ReferenceHints& hints) override;

  // For tests.
  const std::vector<std::unique_ptr<Q264LayerEncoder>>& layers() const { return encoders_; }
  const std::vector<Q264LayerConfig>& configurations() const { return configurations_; }

 private:
  std::vector<std::unique_ptr<Q264LayerEncoder>> encoders_;
  std::vector<Q264LayerConfig> configurations_;
  Callback* encoded_image_callback_ = nullptr;
  VideoCodec codec_;
  int32_t h264_value_ = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_CODECS_H264_AVCODEC_H264_ENCODER_Q264_IMPL_H_
