#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP9_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP9_H_

// The VP9 payload format (flexible and non-flexible mode, with the
// scalability structure on the first packet of a layer frame). Every count
// read or written is bounded by the header's arrays: at most 3 references,
// 8 spatial layers and 255 frames in a group of frames.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"

namespace webrtc {

class RtpPacketizerVp9 : public RtpPacketizer {
 public:
  RtpPacketizerVp9(const VideoHeaderVp9& hdr, size_t max_payload_len,
                   size_t last_packet_reduction_len);

  size_t SetPayloadData(const uint8_t* payload, size_t size,
                        const RtpFragmentationHeader* fragmentation) override;
  bool NextPacket(RtpPacketToSend* packet) override;
  std::string ToString() override;

 private:
  struct PacketInfo {
    size_t payload_start_pos;
    size_t size;
    bool layer_begin;
    bool layer_end;
  };

  bool WriteHeader(const PacketInfo& info, uint8_t* out, size_t length) const;

  const VideoHeaderVp9 hdr_;
  const size_t max_payload_len_;
  const size_t last_packet_reduction_len_;
  const uint8_t* payload_ = nullptr;
  std::vector<PacketInfo> packets_;
  size_t next_ = 0;
};

class RtpDepacketizerVp9 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) override;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP9_H_
