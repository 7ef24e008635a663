#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"

#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

SenderReport::SenderReport() = default;
SenderReport::~SenderReport() = default;

bool SenderReport::Parse(const CommonHeader& packet) {
  SenderReportView view;
  if (!view.Parse(packet)) return false;
  sender_ssrc_ = view.sender_ssrc();
  ntp_ = view.ntp();
  rtp_timestamp_ = view.rtp_timestamp();
  sender_packet_count_ = view.sender_packet_count();
  sender_octet_count_ = view.sender_octet_count();
  report_blocks_.resize(view.report_block_count());
  for (size_t i = 0; i < report_blocks_.size(); ++i) report_blocks_[i] = view.report_block(i);
  return true;
}

bool SenderReport::AddReportBlock(const ReportBlock& block) {
  if (report_blocks_.size() >= kMaxNumberOfReportBlocks) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Max report blocks reached.";
    return false;
  }
  report_blocks_.push_back(block);
  return true;
}

bool SenderReport::SetReportBlocks(std::vector<ReportBlock> blocks) {
  if (blocks.size() > kMaxNumberOfReportBlocks) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Too many report blocks (" << blocks.size() << ") for sender report.";
    return false;
  }
  report_blocks_ = std::move(blocks);
  return true;
}

size_t SenderReport::BlockLength() const {
  return kHeaderLength + kSenderBaseLength + report_blocks_.size() * ReportBlock::kLength;
}

bool SenderReport::Create(uint8_t* packet, size_t* index, size_t max_length,
                          PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  CreateHeader(report_blocks_.size(), kPacketType, HeaderLength(), packet, index);
  WriteBigEndian32(packet + *index + 0, sender_ssrc_);
  WriteBigEndian32(packet + *index + 4, ntp_.seconds);
  WriteBigEndian32(packet + *index + 8, ntp_.fractions);
  WriteBigEndian32(packet + *index + 12, rtp_timestamp_);
  WriteBigEndian32(packet + *index + 16, sender_packet_count_);
  WriteBigEndian32(packet + *index + 20, sender_octet_count_);
  *index += kSenderBaseLength;
  for (const ReportBlock& block : report_blocks_) {
    block.Create(packet + *index);
    *index += ReportBlock::kLength;
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
