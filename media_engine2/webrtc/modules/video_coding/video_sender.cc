#include "media_engine2/webrtc/modules/video_coding/video_sender.h"

#include <algorithm>

#include "media_engine2/webrtc/api/video/video_frame_buffer.h"
#include "media_engine2/webrtc/modules/video_coding/utility/default_video_bitrate_allocator.h"
#include "media_engine2/webrtc/modules/video_coding/video_receiver.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

VideoSender::VideoSender(Clock* clock, VideoEncoder::Callback* post_encode_callback)
    : media_opt_(clock),
      encoded_frame_callback_(post_encode_callback, &media_opt_),
      post_encode_callback_(post_encode_callback),
      codec_data_base_(&encoded_frame_callback_),
      next_frame_types_(1, kVideoFrameDelta) {
  media_opt_.Reset();
}

VideoSender::~VideoSender() = default;

int32_t VideoSender::RegisterSendCodec(const VideoCodec* send_codec, uint32_t number_of_cores,
                                       uint32_t max_payload_size) {
  rtc::ScopedMutexLock lock(&encoder_mutex_);
  if (send_codec == nullptr) return VCM_PARAMETER_ERROR;
  const bool ok = codec_data_base_.SetSendCodec(send_codec, static_cast<int>(number_of_cores),
                                                max_payload_size);
  encoder_ = codec_data_base_.GetEncoder();
  current_codec_ = *send_codec;
  if (!ok) {
    RTC_LOG(LS_ERROR) << "Failed to initialize set encoder with codec type '"
                      << static_cast<int>(send_codec->codecType) << "'.";
    return VCM_CODEC_ERROR;
  }

  int num_layers = 1;
  if (send_codec->codecType == kVideoCodecGeneric && send_codec->numberOfSimulcastStreams >= 1) {
    num_layers = send_codec->simulcastStream[0].numberOfTemporalLayers;
  } else if (send_codec->codecType == kVideoCodecVP8) {
    num_layers = send_codec->VP8().numberOfTemporalLayers;
  } else if (send_codec->codecType == kVideoCodecVP9) {
    num_layers = send_codec->VP9().numberOfTemporalLayers;
  }
  // Dropping frames of a layered screen share breaks its layer pattern.
  if (num_layers > 1 && send_codec->mode == kScreensharing) {
    media_opt_.EnableFrameDropper(false);
  } else if (frame_dropper_enabled_) {
    media_opt_.EnableFrameDropper(true);
  }
  {
    rtc::ScopedMutexLock params_lock(&params_mutex_);
    next_frame_types_.assign(std::max<size_t>(1, send_codec->numberOfSimulcastStreams),
                             kVideoFrameKey);
    encoder_has_internal_source_ = encoder_ != nullptr && encoder_->InternalSource();
  }
  RTC_LOG(LS_VERBOSE) << " max bitrate " << send_codec->maxBitrate << " start bitrate "
                      << send_codec->startBitrate << " max frame rate " << send_codec->maxFramerate
                      << " max payload size " << max_payload_size;
  media_opt_.SetEncodingData(static_cast<int32_t>(send_codec->maxBitrate * 1000),
                             send_codec->startBitrate * 1000, send_codec->maxFramerate);
  return VCM_OK;
}

int32_t VideoSender::RegisterExternalEncoder(VideoEncoder* external_encoder, bool internal_source) {
  rtc::ScopedMutexLock lock(&encoder_mutex_);
  if (external_encoder == nullptr) {
    codec_data_base_.DeregisterExternalEncoder();
    external_encoder_ = nullptr;
    rtc::ScopedMutexLock params_lock(&params_mutex_);
    encoder_ = nullptr;
    encoder_has_internal_source_ = false;
    return VCM_OK;
  }
  if (codec_data_base_.RegisterExternalEncoder(external_encoder, internal_source) != 0) {
    return VCM_GENERAL_ERROR;
  }
  external_encoder_ = external_encoder;
  return VCM_OK;
}

EncoderParameters VideoSender::UpdateEncoderParameters(const EncoderParameters& params,
                                                       VideoBitrateAllocator* bitrate_allocator,
                                                       uint32_t target_bitrate_bps) {
  const uint32_t video_target_rate_bps = media_opt_.SetTargetRates(target_bitrate_bps);
  uint32_t input_frame_rate = media_opt_.InputFrameRate();
  if (input_frame_rate == 0) input_frame_rate = current_codec_.maxFramerate;
  EncoderParameters new_params;
  if (target_bitrate_bps != 0) {
    if (bitrate_allocator != nullptr) {
      new_params.target_bitrate =
          bitrate_allocator->GetAllocation(video_target_rate_bps, input_frame_rate);
    } else {
      DefaultVideoBitrateAllocator default_allocator(current_codec_);
      new_params.target_bitrate =
          default_allocator.GetAllocation(video_target_rate_bps, input_frame_rate);
    }
  }
  new_params.loss_rate = params.loss_rate;
  new_params.rtt = params.rtt;
  new_params.input_frame_rate = input_frame_rate;
  return new_params;
}

int32_t VideoSender::SetChannelParameters(uint32_t target_bitrate_bps, uint8_t loss_rate,
                                          int64_t rtt, VideoBitrateAllocator* bitrate_allocator,
                                          VideoBitrateAllocationObserver* allocation_observer) {
  EncoderParameters params;
  params.loss_rate = loss_rate;
  params.rtt = rtt;
  {
    rtc::ScopedMutexLock lock(&encoder_mutex_);
    params = UpdateEncoderParameters(params, bitrate_allocator, target_bitrate_bps);
  }
  if (bitrate_allocator != nullptr && allocation_observer != nullptr && target_bitrate_bps != 0) {
    allocation_observer->OnBitrateAllocationUpdated(params.target_bitrate);
  }
  bool has_internal_source;
  {
    rtc::ScopedMutexLock params_lock(&params_mutex_);
    encoder_params_ = params;
    has_internal_source = encoder_has_internal_source_;
  }
  // An encoder that makes its own frames gets no AddVideoFrame to carry the
  // new rates: pass them now.
  if (has_internal_source) {
    rtc::ScopedMutexLock lock(&encoder_mutex_);
    SetEncoderParameters(params, has_internal_source);
  }
  return VCM_OK;
}

void VideoSender::UpdateChannelParameters(VideoBitrateAllocator* bitrate_allocator,
                                          VideoBitrateAllocationObserver* allocation_observer) {
  EncoderParameters params;
  {
    rtc::ScopedMutexLock params_lock(&params_mutex_);
    params = encoder_params_;
  }
  // The stored target is what the last rate update allocated.
  const uint32_t target_bitrate_bps = params.target_bitrate.Sum();
  {
    rtc::ScopedMutexLock lock(&encoder_mutex_);
    params = UpdateEncoderParameters(params, bitrate_allocator, target_bitrate_bps);
  }
  if (allocation_observer != nullptr && target_bitrate_bps != 0) {
    allocation_observer->OnBitrateAllocationUpdated(params.target_bitrate);
  }
  rtc::ScopedMutexLock params_lock(&params_mutex_);
  encoder_params_ = params;
}

void VideoSender::SetReferenceFeedback(const ReferenceHints& feedback) {
  rtc::ScopedMutexLock lock(&encoder_mutex_);
  if (encoder_ != nullptr) encoder_->encoder()->SetReferenceHints(feedback);
}

void VideoSender::SetEncoderParameters(EncoderParameters params, bool has_internal_source) {
  if (encoder_ == nullptr) return;
  if (params.input_frame_rate == 0) params.input_frame_rate = current_codec_.maxFramerate;
  if (has_internal_source || params.target_bitrate.Sum() != 0) {
    encoder_->SetEncoderParameters(params);
  }
}

int32_t VideoSender::AddVideoFrame(const VideoFrame& video_frame,
                                   const CodecSpecificInfo* codec_specific_info) {
  EncoderParameters encoder_params;
  std::vector<FrameType> next_frame_types;
  bool encoder_has_internal_source;
  {
    rtc::ScopedMutexLock params_lock(&params_mutex_);
    encoder_params = encoder_params_;
    next_frame_types = next_frame_types_;
    encoder_has_internal_source = encoder_has_internal_source_;
  }
  rtc::ScopedMutexLock lock(&encoder_mutex_);
  if (encoder_ == nullptr) return VCM_UNINITIALIZED;
  SetEncoderParameters(encoder_params, encoder_has_internal_source);
  if (media_opt_.DropFrame()) {
    RTC_LOG(LS_VERBOSE) << "Drop Frame "
                        << "target bitrate " << encoder_params.target_bitrate.Sum() << " loss rate "
                        << static_cast<int>(encoder_params.loss_rate) << " rtt "
                        << encoder_params.rtt << " input frame rate "
                        << encoder_params.input_frame_rate;
    if (post_encode_callback_ != nullptr) {
      post_encode_callback_->ReportDroppedFrame(kDroppedByMediaOptimizations);
    }
    return VCM_OK;
  }
  if (!codec_data_base_.MatchesCurrentResolution(video_frame.width(), video_frame.height())) {
    RTC_LOG(LS_ERROR) << "Incoming frame doesn't match set resolution. Dropping.";
    return VCM_PARAMETER_ERROR;
  }
  VideoFrame converted_frame = video_frame;
  const rtc::scoped_refptr<VideoFrameBuffer> buffer = video_frame.video_frame_buffer();
  if (buffer == nullptr) {
    RTC_LOG(LS_ERROR) << "Frame conversion failed, dropping frame.";
    return VCM_PARAMETER_ERROR;
  }
  const VideoFrameBuffer::Type type = buffer->type();
  const bool native_ok = type == VideoFrameBuffer::Type::kNative && external_encoder_ != nullptr &&
                         external_encoder_->HandlesNativeBuffers();
  if (type != VideoFrameBuffer::Type::kI420 && type != VideoFrameBuffer::Type::kI422Fake &&
      !native_ok) {
    rtc::scoped_refptr<I420BufferInterface> converted = buffer->ToI420();
    if (converted == nullptr) {
      RTC_LOG(LS_ERROR) << "Frame conversion failed, dropping frame.";
      return VCM_PARAMETER_ERROR;
    }
    // The copy keeps the timestamps, rotation and side data.
    converted_frame.set_video_frame_buffer(converted);
  }
  if (post_encode_callback_ != nullptr) post_encode_callback_->OnFrameGoesToEncoder();
  const int32_t ret = encoder_->Encode(converted_frame, codec_specific_info, next_frame_types);
  if (ret < 0) {
    RTC_LOG(LS_ERROR) << "Failed to encode frame. Error code: " << ret;
    return ret;
  }
  {
    rtc::ScopedMutexLock params_lock(&params_mutex_);
    // A key-frame request that came in while encoding stays for the next
    // frame.
    for (size_t i = 0; i < next_frame_types_.size() && i < next_frame_types.size(); ++i) {
      if (next_frame_types_[i] == next_frame_types[i]) next_frame_types_[i] = kVideoFrameDelta;
    }
  }
  return VCM_OK;
}

int32_t VideoSender::IntraFrameRequest(size_t stream_index) {
  {
    rtc::ScopedMutexLock params_lock(&params_mutex_);
    if (stream_index >= next_frame_types_.size()) return -1;
    next_frame_types_[stream_index] = kVideoFrameKey;
    if (!encoder_has_internal_source_) return VCM_OK;
  }
  rtc::ScopedMutexLock lock(&encoder_mutex_);
  rtc::ScopedMutexLock params_lock(&params_mutex_);
  if (stream_index >= next_frame_types_.size()) return -1;
  if (encoder_ != nullptr && encoder_->InternalSource()) {
    if (encoder_->RequestFrame(next_frame_types_) == 0) {
      next_frame_types_[stream_index] = kVideoFrameDelta;
    }
  }
  return VCM_OK;
}

int32_t VideoSender::EnableFrameDropper(bool enable) {
  rtc::ScopedMutexLock lock(&encoder_mutex_);
  frame_dropper_enabled_ = enable;
  media_opt_.EnableFrameDropper(enable);
  return VCM_OK;
}

}  // namespace webrtc
