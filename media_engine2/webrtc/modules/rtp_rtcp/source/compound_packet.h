#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_COMPOUND_PACKET_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_COMPOUND_PACKET_H_

// Several RTCP packets written one after the other. The compound packet
// does not own what is appended: the caller keeps each packet alive until
// the compound packet has been built (a subclass may take ownership).
// Build spreads the packets over as many buffers as needed; every buffer
// holds whole packets only.

#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"

namespace webrtc {
namespace rtcp {

class CompoundPacket : public RtcpPacket {
 public:
  CompoundPacket();
  ~CompoundPacket() override;
  CompoundPacket(const CompoundPacket&) = delete;
  CompoundPacket& operator=(const CompoundPacket&) = delete;

  // Appends a reference; a null packet is a programming error (fatal).
  void Append(const RtcpPacket* packet);

  // The sum of the appended packets' lengths.
  size_t BlockLength() const override;
  // Creates the appended packets in order; stops with false at the first
  // that cannot be written.
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 protected:
  std::vector<const RtcpPacket*> appended_packets_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_COMPOUND_PACKET_H_
