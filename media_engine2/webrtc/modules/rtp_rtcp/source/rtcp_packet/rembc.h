#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMBC_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMBC_H_

// The REMB list (PSFB FMT 16, the system's own): estimated maximum bitrates
// for several media SSRCs in one message. Payload after the common
// feedback: the entry count (32 bits), then per entry the SSRC and the
// bitrate in bps (32 bits each). The far end turns every entry into a
// standard REMB for that SSRC.

#include <cstdint>
#include <map>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class Rembc : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 16;
  static constexpr size_t kEntryLength = 8;

  Rembc();
  ~Rembc() override;

  // False (a warning) with the object unchanged below 12 payload bytes or
  // when the size is not that of the announced entries. A repeated SSRC
  // keeps its last bitrate.
  bool Parse(const CommonHeader& packet);

  // Sets the bitrate of `ssrc`, replacing an earlier one. Only the low 32
  // bits travel.
  void SetBitrate(uint32_t ssrc, uint64_t bitrate_bps) { bitrates_[ssrc] = bitrate_bps; }
  // By SSRC, in ascending order.
  const std::map<uint32_t, uint64_t>& bitrates() const { return bitrates_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  static constexpr size_t kCountLength = 4;

  std::map<uint32_t, uint64_t> bitrates_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMBC_H_
