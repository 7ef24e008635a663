#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_DECODER_DATABASE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_DECODER_DATABASE_H_

// Per RTP payload type: the receive-codec settings and the application's
// decoder; makes the current generic decoder when a frame of a new payload
// type arrives.

#include <cstdint>
#include <map>
#include <memory>

#include "media_engine2/webrtc/api/video_codecs/video_codec.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/modules/video_coding/encoded_frame.h"
#include "media_engine2/webrtc/modules/video_coding/generic_decoder.h"

namespace webrtc {

// Thread: the video receiver's decoding thread; owned by the receiver.
class VCMDecoderDataBase {
 public:
  VCMDecoderDataBase();
  ~VCMDecoderDataBase();
  VCMDecoderDataBase(const VCMDecoderDataBase&) = delete;
  VCMDecoderDataBase& operator=(const VCMDecoderDataBase&) = delete;

  // `external_decoder` is not owned; it stays registered until deregistered.
  void RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type);
  bool DeregisterExternalDecoder(uint8_t payload_type);
  // The settings are copied (parameter-set bytes included).
  bool RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores,
                            bool require_key_frame);
  bool DeregisterReceiveCodec(uint8_t payload_type);

  // The decoder for `frame`'s payload type, made and initialised when the
  // payload type changes; null when none can be made (the frame is dropped).
  VCMGenericDecoder* GetDecoder(const VCMEncodedFrame& frame,
                                VCMDecodedFrameCallback* decoded_frame_callback);
  const VideoCodec& receive_codec() const { return receive_codec_; }

 private:
  struct DecoderItem {
    VideoCodec settings;
    int number_of_cores = 1;
    bool require_key_frame = false;
  };

  std::unique_ptr<VCMGenericDecoder> CreateAndInitDecoder(const VCMEncodedFrame& frame,
                                                          VideoCodec* new_codec);

  VideoCodec receive_codec_;
  std::unique_ptr<VCMGenericDecoder> current_decoder_;
  std::map<uint8_t, DecoderItem> dec_map_;
  std::map<uint8_t, VideoDecoder*> dec_external_map_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_VIDEO_CODING_DECODER_DATABASE_H_
