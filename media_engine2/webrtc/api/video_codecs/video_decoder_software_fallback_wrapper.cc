#include "media_engine2/webrtc/api/video_codecs/video_decoder_software_fallback_wrapper.h"

#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"

namespace webrtc {

VideoDecoderSoftwareFallbackWrapper::VideoDecoderSoftwareFallbackWrapper(
    std::unique_ptr<VideoDecoder> sw_fallback_decoder, std::unique_ptr<VideoDecoder> hw_decoder)
    : hw_decoder_(std::move(hw_decoder)),
      fallback_decoder_(std::move(sw_fallback_decoder)),
      fallback_implementation_name_(std::string(fallback_decoder_->GetImplementationName()) +
                                    " (fallback from: " + hw_decoder_->GetImplementationName() +
                                    ")") {}

VideoDecoderSoftwareFallbackWrapper::~VideoDecoderSoftwareFallbackWrapper() = default;

VideoDecoder* VideoDecoderSoftwareFallbackWrapper::active() const {
  return decoder_type_ == DecoderType::kFallback ? fallback_decoder_.get() : hw_decoder_.get();
}

int32_t VideoDecoderSoftwareFallbackWrapper::InitDecode(const VideoCodec* codec_settings,
                                                        int32_t number_of_cores) {
  if (codec_settings != nullptr) codec_settings_ = *codec_settings;
  number_of_cores_ = number_of_cores;
  const int32_t status = hw_decoder_->InitDecode(codec_settings, number_of_cores);
  if (status == WEBRTC_VIDEO_CODEC_SUCCESS) {
    decoder_type_ = DecoderType::kHardware;
    if (callback_ != nullptr) hw_decoder_->RegisterDecodeCompleteCallback(callback_);
    return status;
  }
  return InitFallbackDecoder() ? WEBRTC_VIDEO_CODEC_SUCCESS : status;
}

bool VideoDecoderSoftwareFallbackWrapper::InitFallbackDecoder() {
  RTC_LOG(LS_WARNING) << "Decoder falling back to software decoding.";
  if (fallback_decoder_->InitDecode(&codec_settings_, number_of_cores_) !=
      WEBRTC_VIDEO_CODEC_SUCCESS) {
    RTC_LOG(LS_ERROR) << "Failed to initialize software-decoder fallback.";
    return false;
  }
  if (decoder_type_ == DecoderType::kHardware) hw_decoder_->Release();
  decoder_type_ = DecoderType::kFallback;
  if (callback_ != nullptr) fallback_decoder_->RegisterDecodeCompleteCallback(callback_);
  return true;
}

int32_t VideoDecoderSoftwareFallbackWrapper::Decode(const EncodedImage& input_image,
                                                    bool missing_frames,
                                                    const CodecSpecificInfo* codec_specific_info,
                                                    int64_t render_time_ms) {
  rtc::ScopedTraceEvent trace("webrtc", "VideoDecoderSoftwareFallbackWrapper::Decode");
  switch (decoder_type_) {
    case DecoderType::kNone:
      return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
    case DecoderType::kFallback:
      return fallback_decoder_->Decode(input_image, missing_frames, codec_specific_info,
                                       render_time_ms);
    case DecoderType::kHardware: {
      const int32_t ret =
          hw_decoder_->Decode(input_image, missing_frames, codec_specific_info, render_time_ms);
      if (ret != WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE || !InitFallbackDecoder()) return ret;
      return fallback_decoder_->Decode(input_image, missing_frames, codec_specific_info,
                                       render_time_ms);
    }
  }
  return WEBRTC_VIDEO_CODEC_FAILURE;
}

int32_t VideoDecoderSoftwareFallbackWrapper::RegisterDecodeCompleteCallback(Callback* callback) {
  callback_ = callback;
  return active()->RegisterDecodeCompleteCallback(callback);
}

int32_t VideoDecoderSoftwareFallbackWrapper::Release() {
  int32_t status = WEBRTC_VIDEO_CODEC_SUCCESS;
  switch (decoder_type_) {
    case DecoderType::kFallback:
      RTC_LOG(LS_INFO) << "Releasing software fallback decoder.";
      status = fallback_decoder_->Release();
      break;
    case DecoderType::kHardware:
      status = hw_decoder_->Release();
      break;
    case DecoderType::kNone:
      break;
  }
  decoder_type_ = DecoderType::kNone;
  return status;
}

bool VideoDecoderSoftwareFallbackWrapper::GetPrefersLateDecoding() const {
  return active()->GetPrefersLateDecoding();
}

const char* VideoDecoderSoftwareFallbackWrapper::GetImplementationName() const {
  return decoder_type_ == DecoderType::kFallback ? fallback_implementation_name_.c_str()
                                                 : hw_decoder_->GetImplementationName();
}

}  // namespace webrtc
