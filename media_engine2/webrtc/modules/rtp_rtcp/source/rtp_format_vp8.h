#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_

// The VP8 payload format of RFC 7741: a payload descriptor (one byte, then
// optional picture id, TL0PICIDX and temporal/key index fields) before the
// frame bytes. Picture ids always go out in the two-byte form.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"

namespace webrtc {

class RtpPacketizerVp8 : public RtpPacketizer {
 public:
  RtpPacketizerVp8(const VideoHeaderVp8& hdr_info, size_t max_payload_len,
                   size_t last_packet_reduction_len);

  size_t SetPayloadData(const uint8_t* payload, size_t size,
                        const RtpFragmentationHeader* fragmentation) override;
  bool NextPacket(RtpPacketToSend* packet) override;
  std::string ToString() override;

 private:
  size_t ExtraDescriptorLength() const;
  void WriteDescriptor(bool first_packet, uint8_t* out) const;

  const VideoHeaderVp8 hdr_info_;
  const size_t max_payload_len_;
  const size_t last_packet_reduction_len_;
  const uint8_t* data_ = nullptr;
  std::vector<size_t> sizes_;
  size_t next_ = 0;
  size_t offset_ = 0;
};

class RtpDepacketizerVp8 : public RtpDepacketizer {
 public:
  bool Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) override;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_VP8_H_
