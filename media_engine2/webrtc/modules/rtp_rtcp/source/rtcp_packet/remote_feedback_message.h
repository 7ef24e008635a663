#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMOTE_FEEDBACK_MESSAGE_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMOTE_FEEDBACK_MESSAGE_H_

// A typed payload addressed to a media stream (PSFB FMT 17, the system's
// own): after the common feedback a 32-bit value, a 16-bit id, an 8-bit
// type, a 16-bit data length L, L data bytes and zero bytes up to a whole
// word. Id 0xAAAA marks the back-channel between the receiving video side
// and the sender's congestion controller; ids, types and data are opaque
// here.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/common_feedback.h"
#include "media_engine2/webrtc/rtc_base/array_view.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class RemoteFeedbackMessage : public Psfb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 17;
  static constexpr uint16_t kBackChannelId = 0xAAAA;
  static constexpr size_t kMaxDataLength = 0xFFFF;

  RemoteFeedbackMessage();
  ~RemoteFeedbackMessage() override;

  // False (a warning) with the object unchanged when the payload is shorter
  // than its 17 fixed bytes or than the data it announces. The zero bytes
  // after the data are ignored.
  bool Parse(const CommonHeader& packet);

  void SetValue(uint32_t value) { value_ = value; }
  void SetId(uint16_t id) { id_ = id; }
  void SetType(uint8_t type) { type_ = type; }
  // Copies the data; false (a warning) above 65535 bytes, which the length
  // field cannot carry.
  bool SetData(rtc::ArrayView<const uint8_t> data);

  uint32_t value() const { return value_; }
  uint16_t id() const { return id_; }
  uint8_t type() const { return type_; }
  const std::vector<uint8_t>& data() const { return data_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  // Value, id, type and data length after the common feedback.
  static constexpr size_t kFixedLength = 4 + 2 + 1 + 2;

  uint32_t value_ = 0;
  uint16_t id_ = 0;
  uint8_t type_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_REMOTE_FEEDBACK_MESSAGE_H_
