#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_SENDER_REPORT_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_SENDER_REPORT_H_

// RTCP sender report (type 200, RFC 3550 section 6.4.1): the sender's
// NTP and RTP time, its packet and octet counts and up to 31 report blocks.

#include <cstdint>
#include <vector>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/report_block.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class SenderReport : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 200;
  static constexpr size_t kMaxNumberOfReportBlocks = 0x1F;

  SenderReport();
  ~SenderReport() override;

  // False (a warning) with the object unchanged when the payload cannot
  // hold the blocks the header counts. Bytes after the blocks are ignored.
  bool Parse(const CommonHeader& packet);

  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  void SetNtp(NtpTime ntp) { ntp_ = ntp; }
  void SetRtpTimestamp(uint32_t rtp_timestamp) { rtp_timestamp_ = rtp_timestamp; }
  void SetPacketCount(uint32_t packet_count) { sender_packet_count_ = packet_count; }
  void SetOctetCount(uint32_t octet_count) { sender_octet_count_ = octet_count; }
  // False (a warning) when 31 blocks are already there.
  bool AddReportBlock(const ReportBlock& block);
  // False (a warning) with the stored list unchanged above 31 blocks.
  bool SetReportBlocks(std::vector<ReportBlock> blocks);
  void ClearReportBlocks() { report_blocks_.clear(); }

  uint32_t sender_ssrc() const { return sender_ssrc_; }
  NtpTime ntp() const { return ntp_; }
  uint32_t rtp_timestamp() const { return rtp_timestamp_; }
  uint32_t sender_packet_count() const { return sender_packet_count_; }
  uint32_t sender_octet_count() const { return sender_octet_count_; }
  const std::vector<ReportBlock>& report_blocks() const { return report_blocks_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  static constexpr size_t kSenderBaseLength = 24;

  uint32_t sender_ssrc_ = 0;
  NtpTime ntp_;
  uint32_t rtp_timestamp_ = 0;
  uint32_t sender_packet_count_ = 0;
  uint32_t sender_octet_count_ = 0;
  std::vector<ReportBlock> report_blocks_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_SENDER_REPORT_H_
