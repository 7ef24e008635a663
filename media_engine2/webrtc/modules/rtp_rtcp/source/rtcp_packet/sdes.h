#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_SDES_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_SDES_H_

// RTCP source description (type 202, RFC 3550 section 6.5) with one CNAME
// item per chunk. Items of other types are skipped when read; a chunk
// without a CNAME is dropped.

#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class Sdes : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 202;
  static constexpr size_t kMaxNumberOfChunks = 0x1F;
  // A CNAME's length travels in one byte.
  static constexpr size_t kMaxCnameLength = 255;

  struct Chunk {
    uint32_t ssrc = 0;
    std::string cname;
  };

  Sdes();
  ~Sdes() override;

  // False (a warning) when 31 chunks are stored or `cname` is longer than
  // 255 bytes.
  bool AddCName(uint32_t ssrc, std::string cname);

  // False (a warning) with the object unchanged when a chunk runs past the
  // payload or holds two CNAMEs.
  bool Parse(const CommonHeader& packet);

  const std::vector<Chunk>& chunks() const { return chunks_; }

  size_t BlockLength() const override { return block_length_; }
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  std::vector<Chunk> chunks_;
  size_t block_length_ = kHeaderLength;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_SDES_H_
