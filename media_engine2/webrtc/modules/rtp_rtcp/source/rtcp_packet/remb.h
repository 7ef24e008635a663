#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMB_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMB_H_

// Receiver estimated maximum bitrate (PSFB FMT 15, application layer
// feedback "REMB" of draft-alvestrand-rmcat-remb): one bitrate as an
// 18-bit mantissa and a 6-bit exponent, and the SSRCs it applies to.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class Remb : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 15;
  static constexpr size_t kMaxNumberOfSsrcs = 0xFF;

  Remb();
  ~Remb() override;

  // False (a warning) with the object unchanged when the identifier is
  // missing or the size does not match the SSRC count; false (an error
  // line) when mantissa x 2^exponent does not fit 64 bits, with the common
  // feedback and the overflowed bitrate already taken.
  bool Parse(const CommonHeader& packet);

  // False (a warning) with the list unchanged above 255 SSRCs.
  bool SetSsrcs(std::vector<uint32_t> ssrcs);
  void SetBitrateBps(uint64_t bitrate_bps) { bitrate_bps_ = bitrate_bps; }

  uint64_t bitrate_bps() const { return bitrate_bps_; }
  const std::vector<uint32_t>& ssrcs() const { return ssrcs_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  static constexpr uint32_t kUniqueIdentifier = 0x52454D42;  // 'R' 'E' 'M' 'B'

  uint64_t bitrate_bps_ = 0;
  std::vector<uint32_t> ssrcs_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMB_H_
