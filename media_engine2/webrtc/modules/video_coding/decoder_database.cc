#include "media_engine2/webrtc/modules/video_coding/decoder_database.h"

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

VCMDecoderDataBase::VCMDecoderDataBase() = default;

VCMDecoderDataBase::~VCMDecoderDataBase() {
  // The generic decoder releases the application's decoder before the maps
  // that name it go away.
  current_decoder_.reset();
}

void VCMDecoderDataBase::RegisterExternalDecoder(VideoDecoder* external_decoder,
                                                 uint8_t payload_type) {
  DeregisterExternalDecoder(payload_type);
  dec_external_map_[payload_type] = external_decoder;
}

bool VCMDecoderDataBase::DeregisterExternalDecoder(uint8_t payload_type) {
  auto it = dec_external_map_.find(payload_type);
  if (it == dec_external_map_.end()) return false;
  // A decoder in use is released (not destroyed: it is the application's);
  // the next frame of this payload type finds none.
  if (current_decoder_ && current_decoder_->decoder() == it->second) current_decoder_.reset();
  DeregisterReceiveCodec(payload_type);
  dec_external_map_.erase(it);
  return true;
}

bool VCMDecoderDataBase::RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores,
                                              bool require_key_frame) {
  if (receive_codec == nullptr || number_of_cores < 0) return false;
  DeregisterReceiveCodec(receive_codec->plType);
  DecoderItem& item = dec_map_[receive_codec->plType];
  item.settings = *receive_codec;
  item.number_of_cores = number_of_cores;
  item.require_key_frame = require_key_frame;
  return true;
}

bool VCMDecoderDataBase::DeregisterReceiveCodec(uint8_t payload_type) {
  auto it = dec_map_.find(payload_type);
  if (it == dec_map_.end()) return false;
  dec_map_.erase(it);
  if (receive_codec_.plType == payload_type) receive_codec_ = VideoCodec();
  return true;
}

VCMGenericDecoder* VCMDecoderDataBase::GetDecoder(const VCMEncodedFrame& frame,
                                                  VCMDecodedFrameCallback* decoded_frame_callback) {
  const uint8_t payload_type = frame.payload_type;
  if (payload_type == 0 || payload_type == receive_codec_.plType) return current_decoder_.get();
  if (current_decoder_) {
    current_decoder_.reset();
    receive_codec_ = VideoCodec();
  }
  current_decoder_ = CreateAndInitDecoder(frame, &receive_codec_);
  if (!current_decoder_) return nullptr;
  VCMReceiveCallback* callback = decoded_frame_callback->UserReceiveCallback();
  if (callback != nullptr) callback->OnIncomingPayloadType(receive_codec_.plType);
  if (current_decoder_->RegisterDecodeCompleteCallback(decoded_frame_callback) < 0) {
    current_decoder_.reset();
    receive_codec_ = VideoCodec();
    return nullptr;
  }
  return current_decoder_.get();
}

std::unique_ptr<VCMGenericDecoder> VCMDecoderDataBase::CreateAndInitDecoder(
    const VCMEncodedFrame& frame, VideoCodec* new_codec) {
  const uint8_t payload_type = frame.payload_type;
  RTC_LOG(LS_INFO) << "Initializing decoder with payload type '" << static_cast<int>(payload_type)
                   << "'.";
  auto item = dec_map_.find(payload_type);
  if (item == dec_map_.end()) {
    RTC_LOG(LS_ERROR) << "Can't find a decoder associated with payload type: "
                      << static_cast<int>(payload_type);
    return nullptr;
  }
  auto external = dec_external_map_.find(payload_type);
  if (external == dec_external_map_.end()) {
    RTC_LOG(LS_ERROR) << "No decoder of this type exists.";
    return nullptr;
  }
  auto decoder = std::make_unique<VCMGenericDecoder>(external->second, /*is_external=*/true);
  // Later initialisations use the stream's real size.
  if (frame.encoded_width != 0 && frame.encoded_height != 0 && frame.encoded_width <= 0xFFFF &&
      frame.encoded_height <= 0xFFFF) {
    item->second.settings.width = static_cast<uint16_t>(frame.encoded_width);
    item->second.settings.height = static_cast<uint16_t>(frame.encoded_height);
  }
  if (decoder->InitDecode(&item->second.settings, item->second.number_of_cores) < 0) {
    return nullptr;
  }
  *new_codec = item->second.settings;
  return decoder;
}

}  // namespace webrtc
