#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_FIR_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_FIR_H_

// Full intra request (PSFB FMT 4, RFC 5104 section 4.3.1): one request of
// 8 bytes (SSRC, command sequence number, three reserved bytes) per media
// source. The media SSRC of the common feedback is 0 by the RFC.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class Fir : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 4;
  static constexpr size_t kFciLength = 8;

  struct Request {
    Request() = default;
    Request(uint32_t ssrc, uint8_t seq_nr) : ssrc(ssrc), seq_nr(seq_nr) {}
    uint32_t ssrc = 0;
    uint8_t seq_nr = 0;
  };

  Fir();
  ~Fir() override;

  // False (a warning) with the object unchanged without a request or with a
  // partial one.
  bool Parse(const CommonHeader& packet);

  void AddRequestTo(uint32_t ssrc, uint8_t seq_num) { items_.emplace_back(ssrc, seq_num); }
  const std::vector<Request>& requests() const { return items_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  std::vector<Request> items_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_FIR_H_
