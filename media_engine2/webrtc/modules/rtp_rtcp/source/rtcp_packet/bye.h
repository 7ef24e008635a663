#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_BYE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_BYE_H_

// RTCP goodbye (type 203, RFC 3550 section 6.6): the leaving sender, up to
// 30 contributing sources and an optional reason.

#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class Bye : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 203;
  // With the sender, at most 31 sources fit the header's count.
  static constexpr size_t kMaxNumberOfCsrcs = 0x1F - 1;
  // The reason's length travels in one byte.
  static constexpr size_t kMaxReasonLength = 255;

  Bye();
  ~Bye() override;

  // False (a warning) with the object unchanged when the payload cannot
  // hold the sources the header counts or the reason it announces.
  bool Parse(const CommonHeader& packet);

  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  // False (a warning) with the list unchanged above 30 CSRCs.
  bool SetCsrcs(std::vector<uint32_t> csrcs);
  // False (a warning) with the reason unchanged above 255 bytes.
  bool SetReason(std::string reason);

  uint32_t sender_ssrc() const { return sender_ssrc_; }
  const std::vector<uint32_t>& csrcs() const { return csrcs_; }
  const std::string& reason() const { return reason_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  uint32_t sender_ssrc_ = 0;
  std::vector<uint32_t> csrcs_;
  std::string reason_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_BYE_H_
