#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_COMMON_FEEDBACK_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_COMMON_FEEDBACK_H_

// The two SSRCs that open every feedback message (RFC 4585 section 6.1):
// the packet sender's, then the media source's the feedback is about.
// Rtpfb (transport-layer feedback, type 205) and Psfb (payload-specific
// feedback, type 206) are the bases of the feedback classes.

#include <cstddef>
#include <cstdint>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"

namespace webrtc {
namespace rtcp {

class CommonFeedback : public RtcpPacket {
 public:
  static constexpr size_t kCommonFeedbackLength = 8;

  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  void SetMediaSsrc(uint32_t ssrc) { media_ssrc_ = ssrc; }
  uint32_t sender_ssrc() const { return sender_ssrc_; }
  uint32_t media_ssrc() const { return media_ssrc_; }

 protected:
  CommonFeedback() = default;

  // Reads or writes the 8 bytes at `payload`; the caller checked they are
  // there.
  void ParseCommonFeedback(const uint8_t* payload);
  void CreateCommonFeedback(uint8_t* payload) const;

 private:
  uint32_t sender_ssrc_ = 0;
  uint32_t media_ssrc_ = 0;
};

class Rtpfb : public CommonFeedback {
 public:
  static constexpr uint8_t kPacketType = 205;

 protected:
  Rtpfb() = default;
};

class Psfb : public CommonFeedback {
 public:
  static constexpr uint8_t kPacketType = 206;

 protected:
  Psfb() = default;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_COMMON_FEEDBACK_H_
