#include "media_engine2/webrtc/api/video_codecs/video_encoder_software_fallback_wrapper.h"

#include <cstdio>
#include <string>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {
namespace {

constexpr char kForcedFallbackTrial[] = "WebRTC-VP8-Forced-Fallback-Encoder-v2";

}  // namespace

VideoEncoderSoftwareFallbackWrapper::VideoEncoderSoftwareFallbackWrapper(
    std::unique_ptr<VideoEncoder> sw_encoder, std::unique_ptr<VideoEncoder> hw_encoder)
    : encoder_(std::move(hw_encoder)), fallback_encoder_(std::move(sw_encoder)) {
  forced_fallback_possible_ = field_trial::IsEnabled(kForcedFallbackTrial);
  if (forced_fallback_possible_) ReadForcedFallbackParameters();
}

VideoEncoderSoftwareFallbackWrapper::~VideoEncoderSoftwareFallbackWrapper() = default;

void VideoEncoderSoftwareFallbackWrapper::ReadForcedFallbackParameters() {
  const std::string group = FindFieldTrial(kForcedFallbackTrial);
  int min_pixels = 0;
  int max_pixels = 0;
  int min_bps = 0;
  if (sscanf(group.c_str(), "Enabled-%d,%d,%d", &min_pixels, &max_pixels, &min_bps) != 3) {
    RTC_LOG(LS_WARNING) << "Invalid number of forced fallback parameters provided.";
    return;
  }
  const int64_t primary_min_pixels = encoder_->GetScalingSettings().min_pixels_per_frame;
  if (min_pixels <= 0 || max_pixels < primary_min_pixels - 1 || max_pixels < min_pixels ||
      min_bps <= 0) {
    RTC_LOG(LS_WARNING) << "Invalid forced fallback parameter value provided.";
    return;
  }
  forced_fallback_min_pixels_ = min_pixels;
  forced_fallback_max_pixels_ = max_pixels;
}

VideoEncoder* VideoEncoderSoftwareFallbackWrapper::active() const {
  return use_fallback_encoder_ ? fallback_encoder_.get() : encoder_.get();
}

bool VideoEncoderSoftwareFallbackWrapper::InitFallbackEncoder() {
  RTC_LOG(LS_WARNING) << "Encoder falling back to software encoding.";
  const int32_t ret =
      fallback_encoder_->InitEncode(&codec_settings_, number_of_cores_, max_payload_size_);
  use_fallback_encoder_ = ret == WEBRTC_VIDEO_CODEC_SUCCESS;
  if (!use_fallback_encoder_) {
    RTC_LOG(LS_ERROR) << "Failed to initialize software-encoder fallback.";
    fallback_encoder_->Release();
    return false;
  }
  if (callback_ != nullptr) fallback_encoder_->RegisterEncodeCompleteCallback(callback_);
  if (rates_set_) fallback_encoder_->SetRateAllocation(bitrate_allocation_, framerate_);
  if (channel_parameters_set_) fallback_encoder_->SetChannelParameters(packet_loss_, rtt_ms_);
  encoder_->Release();
  return true;
}

int32_t VideoEncoderSoftwareFallbackWrapper::InitEncode(const VideoCodec* codec_settings,
                                                        int32_t number_of_cores,
                                                        uint32_t max_payload_size) {
  if (codec_settings == nullptr) return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  codec_settings_ = *codec_settings;
  number_of_cores_ = number_of_cores;
  max_payload_size_ = max_payload_size;
  rates_set_ = false;
  channel_parameters_set_ = false;

  if (forced_fallback_possible_) {
    const bool single_vp8_stream = codec_settings_.codecType == kVideoCodecVP8 &&
                                   codec_settings_.numberOfSimulcastStreams <= 1 &&
                                   codec_settings_.VP8()->numberOfTemporalLayers == 1;
    if (!single_vp8_stream) {
      if (forced_fallback_active_ && use_fallback_encoder_) {
        fallback_encoder_->Release();
        use_fallback_encoder_ = false;
      }
      RTC_LOG(LS_INFO) << "Disable forced_fallback_possible_ due to settings.";
      forced_fallback_possible_ = false;
    }
  }
  const int64_t pixels = static_cast<int64_t>(codec_settings_.width) * codec_settings_.height;
  if (use_fallback_encoder_ && forced_fallback_active_) {
    if (pixels > forced_fallback_max_pixels_) {
      RTC_LOG(LS_INFO) << "Stop forced SW encoder fallback, max pixels exceeded.";
    } else if (fallback_encoder_->InitEncode(&codec_settings_, number_of_cores_,
                                             max_payload_size_) == WEBRTC_VIDEO_CODEC_SUCCESS) {
      return WEBRTC_VIDEO_CODEC_SUCCESS;
    } else {
      RTC_LOG(LS_ERROR) << "Failed to init forced SW encoder fallback.";
    }
  }
  if (forced_fallback_possible_ && !use_fallback_encoder_ &&
      pixels <= forced_fallback_max_pixels_) {
    RTC_LOG(LS_INFO) << "Request forced SW encoder fallback: " << codec_settings_.width << "x"
                     << codec_settings_.height;
    if (InitFallbackEncoder()) {
      forced_fallback_active_ = true;
      return WEBRTC_VIDEO_CODEC_SUCCESS;
    }
  }
  forced_fallback_active_ = false;

  const int32_t ret = encoder_->InitEncode(&codec_settings_, number_of_cores_, max_payload_size_);
  if (ret == WEBRTC_VIDEO_CODEC_SUCCESS) {
    if (use_fallback_encoder_) {
      RTC_LOG(LS_WARNING) << "InitEncode OK, no longer using the software fallback encoder.";
      fallback_encoder_->Release();
      use_fallback_encoder_ = false;
    }
    if (callback_ != nullptr) encoder_->RegisterEncodeCompleteCallback(callback_);
    return ret;
  }
  return InitFallbackEncoder() ? WEBRTC_VIDEO_CODEC_SUCCESS : ret;
}

int32_t VideoEncoderSoftwareFallbackWrapper::RegisterEncodeCompleteCallback(Callback* callback) {
  callback_ = callback;
  int32_t ret = encoder_->RegisterEncodeCompleteCallback(callback);
  if (use_fallback_encoder_) ret = fallback_encoder_->RegisterEncodeCompleteCallback(callback);
  return ret;
}

int32_t VideoEncoderSoftwareFallbackWrapper::Release() { return active()->Release(); }

int32_t VideoEncoderSoftwareFallbackWrapper::Encode(const VideoFrame& frame,
                                                    const CodecSpecificInfo* codec_specific_info,
                                                    const std::vector<FrameType>* frame_types) {
  if (use_fallback_encoder_) {
    return fallback_encoder_->Encode(frame, codec_specific_info, frame_types);
  }
  const int32_t ret = encoder_->Encode(frame, codec_specific_info, frame_types);
  if (ret == WEBRTC_VIDEO_CODEC_FALLBACK_SOFTWARE && InitFallbackEncoder()) {
    return fallback_encoder_->Encode(frame, codec_specific_info, frame_types);
  }
  return ret;
}

int32_t VideoEncoderSoftwareFallbackWrapper::SetChannelParameters(uint32_t packet_loss,
                                                                  int64_t rtt_ms) {
  channel_parameters_set_ = true;
  packet_loss_ = packet_loss;
  rtt_ms_ = rtt_ms;
  int32_t ret = encoder_->SetChannelParameters(packet_loss, rtt_ms);
  if (use_fallback_encoder_) ret = fallback_encoder_->SetChannelParameters(packet_loss, rtt_ms);
  return ret;
}

int32_t VideoEncoderSoftwareFallbackWrapper::SetRateAllocation(
    const VideoBitrateAllocation& allocation, uint32_t framerate) {
  rates_set_ = true;
  bitrate_allocation_ = allocation;
  framerate_ = framerate;
  int32_t ret = encoder_->SetRateAllocation(bitrate_allocation_, framerate_);
  if (use_fallback_encoder_) {
    ret = fallback_encoder_->SetRateAllocation(bitrate_allocation_, framerate_);
  }
  return ret;
}

ScalingSettings VideoEncoderSoftwareFallbackWrapper::GetScalingSettings() const {
  if (!forced_fallback_possible_) return encoder_->GetScalingSettings();
  const ScalingSettings settings = forced_fallback_active_ ? fallback_encoder_->GetScalingSettings()
                                                           : encoder_->GetScalingSettings();
  if (!settings.thresholds) return ScalingSettings();
  return ScalingSettings(settings.thresholds->low, settings.thresholds->high,
                         forced_fallback_min_pixels_);
}

bool VideoEncoderSoftwareFallbackWrapper::HandlesNativeBuffers() const {
  return active()->HandlesNativeBuffers();
}

const char* VideoEncoderSoftwareFallbackWrapper::GetImplementationName() const {
  return active()->GetImplementationName();
}

}  // namespace webrtc
