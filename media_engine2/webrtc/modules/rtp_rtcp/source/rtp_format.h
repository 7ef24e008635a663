#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_

// The video payload formats. On the send side a packetizer plans how one
// encoded frame is split into RTP payloads and then fills one RTP packet at a
// time; on the receive side a depacketizer per codec turns one RTP payload
// into a parsed payload (video header fields and a view of the codec bytes).
// A packetizer or depacketizer belongs to one caller at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

class RtpFragmentationHeader;
class RtpPacketToSend;

struct RtpPacketizerConfig {
  VideoCodecType codec_type = kVideoCodecGeneric;
  // Payload bytes that fit into one RTP packet of the frame after the RTP
  // header and its extensions.
  uint32_t max_payload_len = 0;
  // How many bytes fewer the last packet of the frame may carry.
  uint32_t last_packet_reduction_len = 0;
  const VideoPacketHeader* rtp_video_header = nullptr;  // required
  FrameType frame_type = kVideoFrameDelta;
  // H.264 frames go out in the system's generic format (RS-FEC payload 44).
  bool h264_as_generic = false;
};

class RtpPacketizer {
 public:
  // The packetizer of the config's codec, or null (with an error log) when
  // the config carries no video header or a header of another codec.
  static std::unique_ptr<RtpPacketizer> Create(const RtpPacketizerConfig& config);

  virtual ~RtpPacketizer() = default;

  // Plans the packets of one frame and returns their number, 0 when nothing
  // can be sent. The packetizer keeps pointers into `payload`: the caller
  // keeps the frame alive until the last NextPacket. `fragmentation` (NAL
  // unit offsets and lengths) is read by the H.264 and H.265 packetizers
  // only.
  virtual size_t SetPayloadData(const uint8_t* payload, size_t size,
                                const RtpFragmentationHeader* fragmentation) = 0;
  // Writes the next payload (and the marker bit) into `packet`; false when no
  // packet is left or the payload does not fit.
  virtual bool NextPacket(RtpPacketToSend* packet) = 0;
  virtual std::string ToString() = 0;
};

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
  // A new depacketizer for `type` that the caller owns.
  static RtpDepacketizer* Create(VideoCodecType type);

  virtual ~RtpDepacketizer() = default;
  // False on a malformed payload; `parsed` is then not to be used.
  virtual bool Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) = 0;
};

// The one-byte header of both generic formats: 0x01 key frame, 0x02 first
// packet, 0x04 (plain generic format only) a two-byte frame id follows.
// Both generic depacketizers parse it the same way and hand fill bytes on.
class RtpDepacketizerGeneric : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) override;
};

// The balanced split of the VP8, VP9, plain generic and fragmenting H.264 and
// H.265 packetizers: `payload` bytes into the fewest packets of at most
// `capacity` bytes, sizes almost equal, the last packet charged `reduction`
// virtual bytes so that it ends up that much shorter, and the first packet
// charged `first_reduction` bytes (VP9's scalability structure) but given at
// least one data byte. Appends the data size of each packet (none is 0) to
// `sizes`; nothing for an empty payload or a capacity of 0.
void SplitAboutEqually(size_t payload, size_t capacity, size_t reduction,
                       std::vector<size_t>* sizes, size_t first_reduction = 0);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H_
