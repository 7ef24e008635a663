#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_ENCODER_DATABASE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_ENCODER_DATABASE_H_

// The send-codec settings and the application's encoder; rebuilds the
// current generic encoder only when a settings change needs it.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/modules/video_coding/generic_encoder.h"

namespace webrtc {

// Thread: the video sender's encoder queue; owned by the sender.
class VCMEncoderDataBase {
 public:
  static constexpr size_t kDefaultPayloadSize = 1440;

  explicit VCMEncoderDataBase(VCMEncodedFrameCallback* encoded_frame_callback);
  ~VCMEncoderDataBase();
  VCMEncoderDataBase(const VCMEncoderDataBase&) = delete;
  VCMEncoderDataBase& operator=(const VCMEncoderDataBase&) = delete;

  // 0, or -1 (keeping the first) when an encoder is already registered.
  int32_t RegisterExternalEncoder(VideoEncoder* external_encoder, bool internal_source);
  void DeregisterExternalEncoder();

  // Stores the settings (a copy that owns its parameter-set bytes) and
  // re-initialises the encoder when they need it; false when that fails.
  bool SetSendCodec(const VideoCodec* send_codec, int number_of_cores, size_t max_payload_size);
  VCMGenericEncoder* GetEncoder() { return ptr_encoder_.get(); }
  bool MatchesCurrentResolution(int width, int height) const;
  const VideoCodec& send_codec() const { return send_codec_; }
  size_t max_payload_size() const { return max_payload_size_; }
  bool HasExternalEncoder() const { return external_encoder_ != nullptr; }

 private:
  void DeleteEncoder();
  bool RequiresEncoderReset(const VideoCodec& new_send_codec) const;

  int number_of_cores_ = 0;
  size_t max_payload_size_ = kDefaultPayloadSize;
  bool pending_encoder_reset_ = true;
  VideoCodec send_codec_;
  VideoEncoder* external_encoder_ = nullptr;
  bool internal_source_ = false;
  VCMEncodedFrameCallback* const encoded_frame_callback_;
  std::unique_ptr<VCMGenericEncoder> ptr_encoder_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_ENCODER_DATABASE_H_
