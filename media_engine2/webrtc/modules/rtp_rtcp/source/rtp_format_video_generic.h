#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VIDEO_GENERIC_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VIDEO_GENERIC_H_

// The two generic video payload formats. Both start every packet with the
// one-byte generic header (rtp_format.h).
//  - The system's own format (RtpPacketizerQovixGeneric): every packet of a
//    frame carries the same number of payload bytes, the last one filled up;
//    frames of the generic codec always end with at least one fill byte,
//    each holding the fill count modulo 256, other codecs' fill bytes are 0.
//  - The plain format (RtpPacketizerGeneric): the balanced split, optionally
//    with the 15-bit frame id of the header's generic descriptor.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"

namespace webrtc {

class RtpPacketizerQovixGeneric : public RtpPacketizer {
 public:
  RtpPacketizerQovixGeneric(const VideoPacketHeader& video_header, FrameType frame_type,
                            size_t max_payload_len, size_t last_packet_reduction_len);

  size_t SetPayloadData(const uint8_t* payload, size_t size,
                        const RtpFragmentationHeader* fragmentation) override;
  bool NextPacket(RtpPacketToSend* packet) override;
  std::string ToString() override;

 private:
  const uint8_t* data_ = nullptr;
  size_t data_left_ = 0;
  const size_t capacity_;  // max_payload_len - 1; 0 refuses every frame
  const size_t last_packet_reduction_len_;
  const FrameType frame_type_;
  const int32_t codec_;
  size_t packet_len_ = 0;  // L: payload bytes after the header, fill included
  uint8_t header_ = 0;
  size_t packets_left_ = 0;
};

class RtpPacketizerGeneric : public RtpPacketizer {
 public:
  RtpPacketizerGeneric(const VideoPacketHeader& video_header, FrameType frame_type,
                       size_t max_payload_len, size_t last_packet_reduction_len);

  size_t SetPayloadData(const uint8_t* payload, size_t size,
                        const RtpFragmentationHeader* fragmentation) override;
  bool NextPacket(RtpPacketToSend* packet) override;
  std::string ToString() override;

 private:
  const bool has_frame_id_;
  const uint16_t frame_id_;  // 15 bits
  const size_t max_payload_len_;
  const size_t last_packet_reduction_len_;
  const FrameType frame_type_;
  const uint8_t* data_ = nullptr;
  uint8_t header_ = 0;
  std::vector<size_t> sizes_;
  size_t next_ = 0;
};

// Parses like the plain generic depacketizer; the fill bytes are handed on.
class RtpDepacketizerQovixGeneric : public RtpDepacketizerGeneric {};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VIDEO_GENERIC_H_
