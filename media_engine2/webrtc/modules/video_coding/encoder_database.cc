#include "media_engine2/webrtc/modules/video_coding/encoder_database.h"

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

VCMEncoderDataBase::VCMEncoderDataBase(VCMEncodedFrameCallback* encoded_frame_callback)
    : encoded_frame_callback_(encoded_frame_callback) {}

VCMEncoderDataBase::~VCMEncoderDataBase() { DeleteEncoder(); }

int32_t VCMEncoderDataBase::RegisterExternalEncoder(VideoEncoder* external_encoder,
                                                    bool internal_source) {
  if (external_encoder_ != nullptr) {
    RTC_LOG(LS_ERROR) << "An external encoder is already registered.";
    return -1;
  }
  external_encoder_ = external_encoder;
  internal_source_ = internal_source;
  pending_encoder_reset_ = true;
  return 0;
}

void VCMEncoderDataBase::DeregisterExternalEncoder() {
  DeleteEncoder();
  send_codec_ = VideoCodec();
  external_encoder_ = nullptr;
  internal_source_ = false;
}

bool VCMEncoderDataBase::SetSendCodec(const VideoCodec* send_codec, int number_of_cores,
                                      size_t max_payload_size) {
  if (send_codec == nullptr) return false;
  bool reset_required = pending_encoder_reset_;
  if (number_of_cores_ != number_of_cores) {
    number_of_cores_ = number_of_cores;
    reset_required = true;
  }
  if (max_payload_size == 0) max_payload_size = kDefaultPayloadSize;
  if (max_payload_size_ != max_payload_size) {
    max_payload_size_ = max_payload_size;
    reset_required = true;
  }

  VideoCodec new_send_codec = *send_codec;
  if (new_send_codec.maxBitrate == 0) {
    // No maximum given: allow about one bit per pixel per second.
    const uint64_t pixel_rate = static_cast<uint64_t>(new_send_codec.width) *
                                new_send_codec.height * new_send_codec.maxFramerate / 1000;
    new_send_codec.maxBitrate = static_cast<uint32_t>(std::max<uint64_t>(
        std::min<uint64_t>(pixel_rate, UINT32_MAX), new_send_codec.startBitrate));
  }
  if (new_send_codec.startBitrate > new_send_codec.maxBitrate) {
    new_send_codec.startBitrate = new_send_codec.maxBitrate;
  }
  if (!reset_required) reset_required = RequiresEncoderReset(new_send_codec);
  send_codec_ = new_send_codec;
  if (!reset_required) return true;

  DeleteEncoder();
  if (external_encoder_ == nullptr) {
    RTC_LOG(LS_ERROR) << "Failed to initialize video encoder.";
    return false;
  }
  ptr_encoder_ = std::make_unique<VCMGenericEncoder>(external_encoder_, encoded_frame_callback_,
                                                     internal_source_);
  encoded_frame_callback_->SetInternalSource(internal_source_);
  if (ptr_encoder_->InitEncode(&send_codec_, number_of_cores_, max_payload_size_) < 0) {
    RTC_LOG(LS_ERROR) << "Failed to initialize video encoder.";
    DeleteEncoder();
    return false;
  }
  pending_encoder_reset_ = false;
  return true;
}

bool VCMEncoderDataBase::RequiresEncoderReset(const VideoCodec& new_send_codec) const {
  if (!ptr_encoder_) return true;
  if (new_send_codec.codecType != send_codec_.codecType ||
      new_send_codec.width != send_codec_.width || new_send_codec.height != send_codec_.height ||
      new_send_codec.maxBitrate != send_codec_.maxBitrate ||
      new_send_codec.minBitrate != send_codec_.minBitrate ||
      new_send_codec.qpMax != send_codec_.qpMax ||
      new_send_codec.numberOfSimulcastStreams != send_codec_.numberOfSimulcastStreams ||
      new_send_codec.mode != send_codec_.mode) {
    return true;
  }
  switch (new_send_codec.codecType) {
    case kVideoCodecVP8:
      if (new_send_codec.VP8() != send_codec_.VP8()) return true;
      break;
    case kVideoCodecVP9:
      if (new_send_codec.VP9() != send_codec_.VP9()) return true;
      break;
    case kVideoCodecH264:
      if (new_send_codec.H264() != send_codec_.H264()) return true;
      break;
    default:
      break;
  }
  const int streams = std::min<int>(new_send_codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
  for (int i = 0; i < streams; ++i) {
    if (new_send_codec.simulcastStream[i] != send_codec_.simulcastStream[i]) return true;
  }
  return false;
}

bool VCMEncoderDataBase::MatchesCurrentResolution(int width, int height) const {
  return send_codec_.width == width && send_codec_.height == height;
}

void VCMEncoderDataBase::DeleteEncoder() {
  if (!ptr_encoder_) return;
  ptr_encoder_->Release();
  ptr_encoder_.reset();
}

}  // namespace webrtc
