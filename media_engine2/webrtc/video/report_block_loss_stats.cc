#include "media_engine2/webrtc/video/report_block_loss_stats.h"

namespace webrtc {

void ReportBlockLossStats::Store(const RtcpStatistics& statistics, uint32_t remote_ssrc,
                                 uint32_t source_ssrc) {
  Block block;
  block.sender_ssrc = remote_ssrc;
  block.source_ssrc = source_ssrc;
  block.fraction_lost = statistics.fraction_lost;
  block.packets_lost = statistics.packets_lost;
  block.extended_highest_sequence_number = statistics.extended_highest_sequence_number;
  block.jitter = statistics.jitter;
  auto it = blocks_.find(source_ssrc);
  if (it != blocks_.end()) {
    const int seq_diff = static_cast<int>(block.extended_highest_sequence_number -
                                          it->second.extended_highest_sequence_number);
    const int lost_diff = static_cast<int>(static_cast<uint32_t>(block.packets_lost) -
                                           static_cast<uint32_t>(it->second.packets_lost));
    if (seq_diff >= 0 && lost_diff >= 0) {
      num_sequence_numbers_ += static_cast<uint32_t>(seq_diff);
      num_lost_sequence_numbers_ += static_cast<uint32_t>(lost_diff);
    }
  }
  if (it != blocks_.end()) {
    it->second = block;
  } else if (blocks_.size() < kMaxSources) {
    blocks_.emplace(source_ssrc, block);
  }
}

int ReportBlockLossStats::FractionLostInPercent() const {
  if (num_sequence_numbers_ == 0) return -1;
  // 64-bit: the lost count times 255 passes 32 bits after about 16 M losses.
  const uint64_t fraction =
      (static_cast<uint64_t>(num_lost_sequence_numbers_) * 255 + num_sequence_numbers_ / 2) /
      num_sequence_numbers_;
  return static_cast<int>(fraction * 100 / 255);
}

}  // namespace webrtc
