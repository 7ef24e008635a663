#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_NACK_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_NACK_H_

// Generic NACK (RTPFB FMT 1, RFC 4585 section 6.2.1): lost sequence numbers
// packed as a first lost number (PID) and a bitmask of the 16 following
// (BLP). A long list is split over as many NACK packets as the buffer
// requires, each with the same SSRCs, instead of being refused.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class Nack : public Rtpfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 1;
  static constexpr size_t kNackItemLength = 4;

  Nack();
  ~Nack() override;

  // False (a warning) with the object unchanged below 12 payload bytes. A
  // remainder of fewer than 4 bytes after the items is ignored.
  bool Parse(const CommonHeader& packet);

  // Called once on a fresh object, with the lost numbers in ascending order
  // (wrapping allowed); packs them right away.
  void SetPacketIds(const uint16_t* nack_list, size_t length);
  void SetPacketIds(const std::vector<uint16_t>& nack_list) {
    SetPacketIds(nack_list.data(), nack_list.size());
  }
  // After a parse: the lost numbers in packet order.
  const std::vector<uint16_t>& packet_ids() const { return packet_ids_; }

  // One packet holding every item; the writer may split it (see above).
  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  struct PackedNack {
    uint16_t first_pid;
    uint16_t bitmask;
  };

  void Pack();
  void Unpack();

  std::vector<PackedNack> packed_;
  std::vector<uint16_t> packet_ids_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_NACK_H_
