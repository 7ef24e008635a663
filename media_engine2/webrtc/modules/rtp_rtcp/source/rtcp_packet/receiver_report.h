#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RECEIVER_REPORT_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RECEIVER_REPORT_H_

// RTCP receiver report (type 201, RFC 3550 section 6.4.2): the reporter's
// SSRC and up to 31 report blocks.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/report_block.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class ReceiverReport : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 201;
  static constexpr size_t kMaxNumberOfReportBlocks = 0x1F;

  ReceiverReport();
  ~ReceiverReport() override;

  // False (a warning) with the object unchanged when the payload cannot
  // hold the blocks the header counts. Bytes after the blocks are ignored.
  bool Parse(const CommonHeader& packet);

  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  // False (a warning) when 31 blocks are already there.
  bool AddReportBlock(const ReportBlock& block);
  // False (a warning) with the stored list unchanged above 31 blocks.
  bool SetReportBlocks(std::vector<ReportBlock> blocks);

  uint32_t sender_ssrc() const { return sender_ssrc_; }
  const std::vector<ReportBlock>& report_blocks() const { return report_blocks_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  static constexpr size_t kReceiverBaseLength = 4;

  uint32_t sender_ssrc_ = 0;
  std::vector<ReportBlock> report_blocks_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_RECEIVER_REPORT_H_
