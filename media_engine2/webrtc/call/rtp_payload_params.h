#ifndef MEDIA_ENGINE2_WEBRTC_CALL_RTP_PAYLOAD_PARAMS_H_
#define MEDIA_ENGINE2_WEBRTC_CALL_RTP_PAYLOAD_PARAMS_H_

// The numbering state of one video SSRC that must survive across frames and
// across re-creation of the send stream: picture id, TL0 picture index and
// the frame-dependency memory of the generic frame descriptor. The RTP video
// sender keeps one per simulcast SSRC and asks it for the video packet
// header of every encoded image; when the stream is destroyed the call keeps
// State() and gives it to the next stream with the same SSRC.
//
// Thread: the RTP video sender's (the encoder queue); no lock of its own.

#include <cstdint>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

struct RtpPayloadState {
  int16_t picture_id = -1;  // -1 in a record nobody filled
  uint8_t tl0_pic_idx = 0;
  int64_t shared_frame_id = 0;
};

class RtpPayloadParams {
 public:
  // Continues `state` when given; otherwise starts at a random picture id
  // (0..32767) and TL0 index (0..255) from the secure random source.
  RtpPayloadParams(uint32_t ssrc, const RtpPayloadState* state);
  RtpPayloadParams(const RtpPayloadParams&);
  RtpPayloadParams& operator=(const RtpPayloadParams&);
  ~RtpPayloadParams();

  // The header of `image`'s packets. Advances the picture id on the first
  // frame of a picture and the TL0 index on base-layer frames; for VP8 it
  // also records `shared_frame_id` for the generic frame descriptor.
  // `codec_specific_info` may be null.
  VideoPacketHeader GetRtpVideoHeader(const EncodedImage& image,
                                      const CodecSpecificInfo* codec_specific_info,
                                      int64_t shared_frame_id);

  uint32_t ssrc() const { return ssrc_; }
  RtpPayloadState state() const { return state_; }

 private:
  static constexpr int kMaxSpatialLayers = 8;
  static constexpr int kMaxTemporalLayers = 8;

  void SetCodecSpecific(VideoPacketHeader* header, bool first_frame_in_picture);
  void SetGenericVp8(int64_t shared_frame_id, bool is_key_frame, VideoPacketHeader* header);

  // Only row 0 is used: VP8 has no spatial layers.
  int64_t last_shared_frame_id_[kMaxSpatialLayers][kMaxTemporalLayers];
  uint32_t ssrc_;
  RtpPayloadState state_;
  bool generic_picture_id_experiment_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_CALL_RTP_PAYLOAD_PARAMS_H_
