#include "media_engine2/qovix/wrappers/video_decoder_wrapper.h"

#include <utility>

#include "media_engine2/qovix/wrappers/frame_metadata_unit.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace webrtc {

VideoDecoderWrapper::VideoDecoderWrapper(std::string codec_name,
                                         std::unique_ptr<VideoDecoder> decoder)
    : codec_name_(std::move(codec_name)),
      decoder_(std::move(decoder)),
      clock_(&rtc::ClockNowMillis) {}

VideoDecoderWrapper::~VideoDecoderWrapper() = default;

int32_t VideoDecoderWrapper::InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) {
  if (codec_settings != nullptr) settings_ = *codec_settings;
  if (decoder_ && decoder_->InitDecode(codec_settings, number_of_cores) != 0) {
    decoder_->Release();
    decoder_.reset();
  }
  return 0;
}

int32_t VideoDecoderWrapper::Decode(const EncodedImage& input_image, bool missing_frames,
                                    const CodecSpecificInfo* codec_specific_info,
                                    int64_t render_time_ms) {
  decode_call_ms_ = clock_();
  receive_start_ms_ = input_image.receive_start_ms;
  receive_finish_ms_ = input_image.receive_finish_ms;
  const bool h264 =
      codec_specific_info != nullptr && codec_specific_info->codecType == kVideoCodecH264;
  if (!h264) {
    if (!decoder_) return -1;
    return decoder_->Decode(input_image, missing_frames, codec_specific_info, render_time_ms);
  }
  if (input_image.frame_type == kVideoFrameKey) key_frame_value_ = 1;
  CodecSpecificInfo info = *codec_specific_info;
  const uint8_t* bytes = input_image.buffer;
  const size_t length = input_image._length;
  if (absl::optional<FoundFrameMetadata> found = findFrameMetadata(bytes, length)) {
    info.metadata = found->metadata;
    last_metadata_ = std::move(found->metadata);
  }
  if (!parser_.ParseAllNalUnits(bytes, length)) return -1;
  if (!decoder_) return -1;
  return decoder_->Decode(input_image, missing_frames, &info, render_time_ms);
}

int32_t VideoDecoderWrapper::RegisterDecodeCompleteCallback(VideoDecoder::Callback* callback) {
  if (!decoder_) return 0;
  callback_ = callback;
  return decoder_->RegisterDecodeCompleteCallback(this);
}

int32_t VideoDecoderWrapper::Release() { return decoder_ ? decoder_->Release() : 0; }

bool VideoDecoderWrapper::GetPrefersLateDecoding() const {
  return decoder_ ? decoder_->GetPrefersLateDecoding() : true;
}

const char* VideoDecoderWrapper::GetImplementationName() const {
  // The inner name is not passed on: statistics see one name for every
  // decoder the SDK wraps.
  return "unknown";
}

void VideoDecoderWrapper::OnDecodedFrame(VideoFrame& decoded_image,
                                         absl::optional<int32_t> decode_time_ms,
                                         absl::optional<uint8_t> qp) {
  std::array<FrameInterval, kFrameStageCount>& stages = decoded_image.mutable_stage_intervals();
  stages[kReceiveStage] = FrameInterval{receive_start_ms_, receive_finish_ms_};
  stages[kDecodeStage] = FrameInterval{decode_call_ms_, clock_()};
  if (callback_ == nullptr) return;
  callback_->OnDecodedFrame(decoded_image, decode_time_ms, qp);
}

}  // namespace webrtc
