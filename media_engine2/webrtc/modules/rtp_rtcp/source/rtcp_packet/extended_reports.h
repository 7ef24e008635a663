#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_

// RTCP extended reports (type 207, RFC 3611): the sender SSRC and up to
// four blocks, written in this order when present: receiver reference time,
// DLRR, VoIP metrics, target bitrate.

#include <cstdint>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/dlrr.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/voip_metric.h"

namespace webrtc {
namespace rtcp {

class CommonHeader;

class ExtendedReports : public RtcpPacket {
 public:
  static constexpr uint8_t kPacketType = 207;
  static constexpr size_t kMaxNumberOfDlrrItems = 50;

  ExtendedReports();
  ~ExtendedReports() override;

  // Clears every block, then reads them. A duplicate, misshapen or unknown
  // block is skipped with a warning; a block running past the payload
  // refuses the packet (the blocks read before it stay).
  bool Parse(const CommonHeader& packet);

  void SetSenderSsrc(uint32_t ssrc) { sender_ssrc_ = ssrc; }
  // Each replaces one set before, with a warning.
  void SetRrtr(const Rrtr& rrtr);
  void SetVoipMetric(const VoipMetric& voip_metric);
  void SetTargetBitrate(const TargetBitrate& target_bitrate);
  // False (a warning) when 50 items are stored.
  bool AddDlrrItem(const ReceiveTimeInfo& time_info);

  uint32_t sender_ssrc() const { return sender_ssrc_; }
  const absl::optional<Rrtr>& rrtr() const { return rrtr_block_; }
  const Dlrr& dlrr() const { return dlrr_block_; }
  const absl::optional<VoipMetric>& voip_metric() const { return voip_metric_block_; }
  const absl::optional<TargetBitrate>& target_bitrate() const { return target_bitrate_; }

  size_t BlockLength() const override;
  bool Create(uint8_t* packet, size_t* index, size_t max_length,
              PacketReadyCallback callback) const override;

 private:
  static constexpr size_t kXrBaseLength = 4;  // sender SSRC

  uint32_t sender_ssrc_ = 0;
  absl::optional<Rrtr> rrtr_block_;
  Dlrr dlrr_block_;
  absl::optional<VoipMetric> voip_metric_block_;
  absl::optional<TargetBitrate> target_bitrate_;
};

}  // namespace rtcp
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_EXTENDED_REPORTS_H_
