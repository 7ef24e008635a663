#include "media_engine2/webrtc/modules/rtp_rtcp/source/playout_delay_oracle.h"

namespace webrtc {

PlayoutDelayOracle::PlayoutDelayOracle() = default;
PlayoutDelayOracle::~PlayoutDelayOracle() = default;

bool PlayoutDelayOracle::send_playout_delay() const {
  rtc::ScopedMutexLock lock(&lock_);
  return send_playout_delay_;
}

VideoPlayoutDelay PlayoutDelayOracle::playout_delay() const {
  rtc::ScopedMutexLock lock(&lock_);
  return playout_delay_;
}

void PlayoutDelayOracle::UpdateRequest(uint32_t ssrc, VideoPlayoutDelay playout_delay,
                                       uint16_t sequence_number) {
  rtc::ScopedMutexLock lock(&lock_);
  const int64_t unwrapped = unwrapper_.Unwrap(sequence_number);
  if (playout_delay.min_ms >= 0 && playout_delay.min_ms != playout_delay_.min_ms) {
    playout_delay_.min_ms = playout_delay.min_ms;
    send_playout_delay_ = true;
    high_sequence_number_ = unwrapped;
  }
  if (playout_delay.max_ms >= 0 && playout_delay.max_ms != playout_delay_.max_ms) {
    playout_delay_.max_ms = playout_delay.max_ms;
    send_playout_delay_ = true;
    high_sequence_number_ = unwrapped;
  }
  ssrc_ = ssrc;
}

void PlayoutDelayOracle::OnReceivedRtcpReportBlocks(
    const std::vector<RtcpReportBlock>& report_blocks) {
  // Set only by UpdateRequest before the frame's packets go out, so a block
  // that could end the change cannot be read before it.
  if (!send_playout_delay_.load(std::memory_order_acquire)) return;
  rtc::ScopedMutexLock lock(&lock_);
  for (const RtcpReportBlock& block : report_blocks) {
    if (block.source_ssrc == ssrc_ && send_playout_delay_ &&
        static_cast<int64_t>(block.extended_highest_sequence_number) > high_sequence_number_) {
      send_playout_delay_ = false;
    }
  }
}

}  // namespace webrtc
