#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_REPORT_BLOCK_LOSS_STATS_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_REPORT_BLOCK_LOSS_STATS_H_

// Loss over a whole stream from successive RTCP report statistics: each new
// report of a source adds how far its highest sequence number and its lost
// count moved since the last one (a report that moves either backwards adds
// nothing). No lock: its owner serialises access.

#include <cstddef>
#include <cstdint>
#include <map>

#include "media_engine2/webrtc/modules/rtp_rtcp/include/rtp_rtcp_statistics.h"

namespace webrtc {

class ReportBlockLossStats {
 public:
  void Store(const RtcpStatistics& statistics, uint32_t remote_ssrc, uint32_t source_ssrc);
  // -1 before any sequence number was counted.
  int FractionLostInPercent() const;

  uint32_t num_sequence_numbers() const { return num_sequence_numbers_; }
  uint32_t num_lost() const { return num_lost_sequence_numbers_; }

 private:
  // Sources are remote SSRCs: a stream has a handful, and no more are kept.
  static constexpr size_t kMaxSources = 64;

  struct Block {
    uint32_t sender_ssrc = 0;
    uint32_t source_ssrc = 0;
    uint8_t fraction_lost = 0;
    int32_t packets_lost = 0;
    uint32_t extended_highest_sequence_number = 0;
    uint32_t jitter = 0;
  };

  uint32_t num_sequence_numbers_ = 0;
  uint32_t num_lost_sequence_numbers_ = 0;
  std::map<uint32_t, Block> blocks_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_REPORT_BLOCK_LOSS_STATS_H_
