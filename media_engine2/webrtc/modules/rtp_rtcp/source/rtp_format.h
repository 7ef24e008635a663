#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_

// The receive side of the video payload formats: a depacketizer per codec
// turns one RTP payload into a parsed payload (video header fields and a view
// of the codec bytes). A depacketizer belongs to one caller at a time.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

struct ParsedPayload {
  VideoPacketHeader video_header;
  // Into the parsed bytes, or into memory the depacketizer owns (valid until
  // its next Parse or its destruction).
  const uint8_t* payload = nullptr;
  size_t payload_length = 0;
  FrameType frame_type = kEmptyFrame;
};

class RtpDepacketizer {
 public:
  // A new depacketizer for `type` that the caller owns, or null while that
  // codec's payload format is not available.
  static RtpDepacketizer* Create(VideoCodecType type);

  virtual ~RtpDepacketizer() = default;
  // False on a malformed payload; `parsed` is then not to be used.
  virtual bool Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) = 0;
};

// The generic format: one header byte (0x01 key frame, 0x02 first packet,
// 0x04 a two-byte frame id follows), then the codec bytes.
class RtpDepacketizerGeneric : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) override;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
