#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_APP_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_APP_H_

// RTCP application-defined packet (type 204, RFC 3550 section 6.7): a
// 5-bit subtype in the header, the SSRC, a four-character name and data in
// whole 32-bit words.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class App : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 204;
  static constexpr uint8_t kMaxSubType = 0x1F;

  App();
  ~App() override;

  // The engine only sends APP packets; reading one back serves tools and
  // tests. False (a warning) when the payload is shorter than SSRC and name
  // or not whole words.
  bool Parse(const CommonHeader& packet);

  // False (a warning) above 31: the subtype shares a byte with the version.
  bool SetSubType(uint8_t subtype);
  void SetSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
  // Four ASCII characters read big-endian, e.g. 'q' << 24 | 'o' << 16 | ...
  void SetName(uint32_t name) { name_ = name; }
  // Copies the data; false (a warning) when it is not whole 32-bit words.
  bool SetData(const uint8_t* data, size_t length);

  uint8_t sub_type() const { return sub_type_; }
  uint32_t ssrc() const { return ssrc_; }
  uint32_t name() const { return name_; }
  const uint8_t* data() const { return data_.data(); }
  size_t data_size() const { return data_.size(); }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  static constexpr size_t kAppBaseLength = 8;  // SSRC and name

  uint8_t sub_type_ = 0;
  uint32_t ssrc_ = 0;
  uint32_t name_ = 0;
  std::vector<uint8_t> data_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_APP_H_
