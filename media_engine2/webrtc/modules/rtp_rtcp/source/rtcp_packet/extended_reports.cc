#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/extended_reports.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/log_rate_limit.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace rtcp {

ExtendedReports::ExtendedReports() = default;
ExtendedReports::~ExtendedReports() = default;

bool ExtendedReports::Parse(const CommonHeader& packet) {
  const size_t payload_size = packet.payload_size_bytes();
  if (payload_size < kXrBaseLength) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Packet is too small to be an ExtendedReports packet.";
    return false;
  }
  sender_ssrc_ = ReadBigEndian32(packet.payload());
  rrtr_block_.reset();
  dlrr_block_.ClearItems();
  voip_metric_block_.reset();
  target_bitrate_.reset();

  const uint8_t* current_block = packet.payload() + kXrBaseLength;
  const uint8_t* const packet_end = packet.payload() + payload_size;
  while (packet_end - current_block >= static_cast<ptrdiff_t>(kXrBlockHeaderLength)) {
    const uint8_t block_type = current_block[0];
    const uint16_t block_length = ReadBigEndian16(current_block + 2);
    const size_t block_size = kXrBlockHeaderLength + 4 * size_t{block_length};
    if (static_cast<size_t>(packet_end - current_block) < block_size) {
      RTC_LOG_RATE_LIMITED(LS_WARNING) << "Report block in extended report packet is too big.";
      return false;
    }
    switch (block_type) {
      case Rrtr::kBlockType:
        if (block_length != Rrtr::kBlockLengthWords) {
          RTC_LOG_RATE_LIMITED(LS_WARNING) << "Incorrect rrtr block size " << block_length
                                           << " Should be " << Rrtr::kBlockLengthWords;
        } else if (rrtr_block_) {
          RTC_LOG_RATE_LIMITED(LS_WARNING)
              << "Two rrtr blocks found in same Extended Report packet";
        } else {
          rrtr_block_.emplace();
          rrtr_block_->Parse(current_block);
        }
        break;
      case Dlrr::kBlockType:
        if (!dlrr_block_.empty()) {
          RTC_LOG_RATE_LIMITED(LS_WARNING)
              << "Two Dlrr blocks found in same Extended Report packet";
        } else {
          dlrr_block_.Parse(current_block, block_length);
        }
        break;
      case VoipMetric::kBlockType:
        if (block_length != VoipMetric::kBlockLengthWords) {
          RTC_LOG_RATE_LIMITED(LS_WARNING) << "Incorrect voip metric block size " << block_length
                                           << " Should be " << VoipMetric::kBlockLengthWords;
        } else if (voip_metric_block_) {
          RTC_LOG_RATE_LIMITED(LS_WARNING)
              << "Two Voip Metric blocks found in same Extended Report packet";
        } else {
          voip_metric_block_.emplace();
          voip_metric_block_->Parse(current_block);
        }
        break;
      case TargetBitrate::kBlockType:
        target_bitrate_.emplace();
        target_bitrate_->Parse(current_block, block_length);
        break;
      default:
        RTC_LOG_RATE_LIMITED(LS_WARNING)
            << "Unknown extended report block type " << static_cast<int>(block_type);
        break;
    }
    current_block += block_size;
  }
  return true;
}

void ExtendedReports::SetRrtr(const Rrtr& rrtr) {
  if (rrtr_block_) RTC_LOG_RATE_LIMITED(LS_WARNING) << "Rrtr already set, overwriting.";
  rrtr_block_.emplace(rrtr);
}

void ExtendedReports::SetVoipMetric(const VoipMetric& voip_metric) {
  if (voip_metric_block_) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Voip metric already set, overwriting.";
  }
  voip_metric_block_.emplace(voip_metric);
}

void ExtendedReports::SetTargetBitrate(const TargetBitrate& target_bitrate) {
  if (target_bitrate_) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "TargetBitrate already set, overwriting.";
  }
  target_bitrate_.emplace(target_bitrate);
}

bool ExtendedReports::AddDlrrItem(const ReceiveTimeInfo& time_info) {
  if (dlrr_block_.sub_blocks().size() >= kMaxNumberOfDlrrItems) {
    RTC_LOG_RATE_LIMITED(LS_WARNING) << "Reached maximum number of DLRR items.";
    return false;
  }
  dlrr_block_.AddDlrrItem(time_info);
  return true;
}

size_t ExtendedReports::BlockLength() const {
  return kHeaderLength + kXrBaseLength + (rrtr_block_ ? Rrtr::kLength : 0) +
         dlrr_block_.BlockLength() + (voip_metric_block_ ? VoipMetric::kLength : 0) +
         (target_bitrate_ ? target_bitrate_->BlockLength() : 0);
}

bool ExtendedReports::Create(uint8_t* packet, size_t* index, size_t max_length,
                             PacketReadyCallback callback) const {
  if (!MakeRoom(packet, index, max_length, callback)) return false;
  const size_t index_end = *index + BlockLength();
  constexpr uint8_t kReserved = 0;
  CreateHeader(kReserved, kPacketType, HeaderLength(), packet, index);
  WriteBigEndian32(packet + *index, sender_ssrc_);
  *index += kXrBaseLength;
  if (rrtr_block_) {
    rrtr_block_->Create(packet + *index);
    *index += Rrtr::kLength;
  }
  dlrr_block_.Create(packet + *index);
  *index += dlrr_block_.BlockLength();
  if (voip_metric_block_) {
    voip_metric_block_->Create(packet + *index);
    *index += VoipMetric::kLength;
  }
  if (target_bitrate_) {
    target_bitrate_->Create(packet + *index);
    *index += target_bitrate_->BlockLength();
  }
  RTC_CHECK(*index == index_end);
  return true;
}

}  // namespace rtcp
}  // namespace webrtc
