#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"

#include <utility>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

ReceiverReport::ReceiverReport() = default;
ReceiverReport::~ReceiverReport() = default;

bool ReceiverReport::Parse(const CommonHeader& packet) {
  ReceiverReportView view;
  if (!view.Parse(packet)) return false;
  sender_ssrc_ = view.sender_ssrc();
  report_blocks_.resize(view.report_block_count());
  for (size_t i = 0; i < report_blocks_.size(); ++i) report_blocks_[i] = view.report_block(i);
  return true;
}

bool ReceiverReport::AddReportBlock(const ReportBlock& block) {
  if (report_blocks_.size() >= kMaxNumberOfReportBlocks) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Max report blocks reached.";
    return false;
  }
  report_blocks_.push_back(block);
  return true;
}

bool ReceiverReport::SetReportBlocks(std::vector<ReportBlock> blocks) {
  if (blocks.size() > kMaxNumberOfReportBlocks) {
    RTC_LOG_RATE_LIMITED(LS_WARNING)
        << "Too many report blocks (" << blocks.size() << ") for receiver report.";
    return false;
  }
  report_blocks_ = std::move(blocks);
  return true;
}

size_t ReceiverReport::BlockLength() const {
  return kHeaderLength + kReceiverBaseLength + report_blocks_.size() * ReportBlock::kLength;
}

bool ReceiverReport::Create(uint8_t* packet, size_t* index, size_t max_length,
                            PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  CreateHeader(report_blocks_.size(), kPacketType, HeaderLength(), packet, index);
  WriteBigEndian32(packet + *index, sender_ssrc_);
  *index += kReceiverBaseLength;
  for (const ReportBlock& block : report_blocks_) {
    block.Create(packet + *index);
    *index += ReportBlock::kLength;
  }
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
