#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_QOVIX_FEEDBACK_MESSAGE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_QOVIX_FEEDBACK_MESSAGE_H_

// An opaque byte string (PSFB FMT 20, the system's own) after the common
// feedback, followed by zero bytes up to a whole word. The length is not
// carried: a parsed message's data includes those zero bytes, which its
// consumers tolerate.

#include <cstdint>
#include <string>
#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class QovixFeedbackMessage : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 20;

  QovixFeedbackMessage();
  ~QovixFeedbackMessage() override;

  // False (a warning) below 8 payload bytes; otherwise the data is every
  // payload byte after the common feedback.
  bool Parse(const CommonHeader& packet);

  void SetData(std::string data) { data_ = std::move(data); }
  const std::string& data() const { return data_; }
  // Hands the data over, e.g. to the receiver's packet information.
  std::string TakeData() { return std::move(data_); }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  std::string data_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_QOVIX_FEEDBACK_MESSAGE_H_
