#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_

// The H.265 payload format of RFC 7798 without DONL and PACI: single NAL unit
// packets, aggregation packets (AP) and fragmentation units (FU). Aggregation
// and fragmentation payload headers always carry layer id 0 and temporal id
// plus one 1. The depacketizer hands NAL units on in byte-stream form (start
// code 00 00 00 01 before each), except the later pieces of a fragmented
// NAL unit.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h26x.h"

namespace webrtc {

enum class H265PacketizationMode : int32_t {
  NonInterleaved = 0,  // NOLINT(readability-identifier-naming): as the H.264 mode
};

class RtpPacketizerH265 : public RtpPacketizerH26x {
 public:
  // False, with an error log, for sizes no packet can be planned with. A
  // packetizer built from such sizes plans 0 packets.
  static bool ValidConfig(size_t max_payload_len, size_t last_packet_reduction_len);

  RtpPacketizerH265(size_t max_payload_len, size_t last_packet_reduction_len,
                    H265PacketizationMode packetization_mode);

  std::string ToString() override;

 private:
  void InspectNalUnit(Fragment* fragment) override;
  void WriteAggregationHeader(uint8_t header_byte, uint8_t* out) const override;
  void WriteFragmentationHeader(uint8_t header_byte, bool first, bool last,
                                uint8_t* out) const override;
};

class RtpDepacketizerH265 : public RtpDepacketizerH26x {
 public:
  bool Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) override;

 private:
  bool ParseFuNalu(ParsedPayload* parsed, const uint8_t* payload, size_t length);
  bool ProcessApOrSingleNalu(ParsedPayload* parsed, const uint8_t* payload, size_t length);
};

// The PPS id of an H.265 slice segment header (`data` is the NAL unit after
// its two header bytes, still escaped; `type` its NAL unit type).
absl::optional<uint32_t> ParseH265SlicePpsId(uint8_t type, const uint8_t* data, size_t length);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H265_H_
