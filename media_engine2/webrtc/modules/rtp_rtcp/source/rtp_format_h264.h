#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_

// The H.264 payload format of RFC 6184 in single NAL unit and non-interleaved
// mode: single NAL unit packets, STAP-A and FU-A. An SPS passes the VUI
// rewriter on both sides so that decoders never hold frames back.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h26x.h"

namespace webrtc {

enum class H264PacketizationMode : int32_t {
  NonInterleaved = 0,  // NOLINT(readability-identifier-naming): the mode names of RFC 6184
  SingleNalUnit = 1,   // NOLINT(readability-identifier-naming)
};

class RtpPacketizerH264 : public RtpPacketizerH26x {
 public:
  // False, with an error log, for a mode or sizes no packet can be planned
  // with. A packetizer built from such a config plans 0 packets.
  static bool ValidConfig(size_t max_payload_len, size_t last_packet_reduction_len, int32_t mode);

  RtpPacketizerH264(size_t max_payload_len, size_t last_packet_reduction_len,
                    H264PacketizationMode packetization_mode);

  std::string ToString() override;

 private:
  void InspectNalUnit(Fragment* fragment) override;
  void WriteAggregationHeader(uint8_t header_byte, uint8_t* out) const override;
  void WriteFragmentationHeader(uint8_t header_byte, bool first, bool last,
                                uint8_t* out) const override;
};

// Holds a modified copy of the last payload (a rebuilt FU-A NAL header or a
// rewritten SPS) that the parsed payload may point into.
class RtpDepacketizerH264 : public RtpDepacketizerH26x {
 public:
  bool Parse(ParsedPayload* parsed, const uint8_t* payload, size_t length) override;

 private:
  bool ParseFuaNalu(ParsedPayload* parsed, const uint8_t* payload, size_t length);
  bool ProcessStapAOrSingleNalu(ParsedPayload* parsed, const uint8_t* payload, size_t length);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_FORMAT_H264_H_
