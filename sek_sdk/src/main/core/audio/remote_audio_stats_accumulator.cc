#include "sek_sdk/src/main/core/audio/remote_audio_stats_accumulator.h"

#include <algorithm>

namespace qovix {
namespace rtc {

void RemoteAudioStatsAccumulator::update(const RemoteAudioTrackStats& record) {
  sum_a_ += record.counterA;
  sum_b_ += record.counterB;
  sum_c_ += record.counterC;
  const uint32_t delay = record.trackDelay > 0 ? static_cast<uint32_t>(record.trackDelay) : 0;
  delay_max_ = std::max(delay_max_, delay);
  minimum_ = std::min(minimum_, record.networkMinimum);
  maximum_ = std::max(maximum_, record.networkMaximum);
}

void RemoteAudioStatsAccumulator::report(RemoteAudioTrackStats& record, int64_t now_ms,
                                         uint16_t peer_delay) {
  record.uid = uid_;
  const float ratio =
      sum_c_ == 0 ? 0.0f
                  : static_cast<float>((static_cast<double>(sum_a_) + static_cast<double>(sum_b_)) /
                                       static_cast<double>(sum_c_));
  // Clamped so that a huge ratio cannot overflow the conversions below; the
  // products stay in float, as the ratio is kept, so 0.03 gives 3 %.
  const float bounded = std::min(ratio, 1.0e6f);
  const int64_t whole = static_cast<int64_t>(bounded);
  record.grade = whole < 5 ? 1 : whole < 9 ? 2 : whole < 11 ? 3 : whole < 21 ? 4 : 5;
  record.peerDelay = peer_delay;
  record.trackDelay = static_cast<int32_t>(std::min<uint32_t>(delay_max_, INT32_MAX));
  record.ratioPercentage = static_cast<int32_t>(bounded * 100.0f);

  const int64_t elapsed = now_ms - last_report_ms_;
  const int64_t difference = record.receivedBytes - previous_bytes_;
  record.receivedBitrate = 0;
  if (elapsed > 0 && previous_bytes_ > 0 && difference >= 0) {
    record.receivedBitrate = static_cast<int32_t>(std::min<double>(
        static_cast<double>(difference) * 8.0 / static_cast<double>(elapsed), INT32_MAX));
  }
  previous_bytes_ = record.receivedBytes;

  if (last_report_ms_ != 0 && ratio >= kImpairedRatio && elapsed > 0) {
    impaired_ms_ += static_cast<uint64_t>(bounded * static_cast<float>(elapsed));
  }
  record.impairedTime = static_cast<int32_t>(static_cast<uint32_t>(impaired_ms_));
  record.impairedTimePercentage = 0;
  if (start_ms_ != 0) {
    const int64_t until = mute_start_ms_ != 0 ? mute_start_ms_ : now_ms;
    const int64_t unmuted = until - start_ms_ - muted_total_ms_;
    if (unmuted > 0) {
      record.impairedTimePercentage =
          static_cast<int32_t>(impaired_ms_ * 100 / static_cast<uint64_t>(unmuted));
    }
  }
  record.networkMinimum = minimum_;
  record.networkMaximum = maximum_;

  last_report_ms_ = now_ms;
  sum_a_ = sum_b_ = sum_c_ = 0;
  delay_max_ = 0;
  minimum_ = 0xFFFF;
  maximum_ = 0;
}

void RemoteAudioStatsAccumulator::mute(int64_t now_ms) {
  if (mute_start_ms_ == 0) mute_start_ms_ = now_ms;
}

void RemoteAudioStatsAccumulator::unmute(int64_t now_ms) {
  if (mute_start_ms_ == 0) return;
  muted_total_ms_ += now_ms - mute_start_ms_;
  mute_start_ms_ = 0;
}

}  // namespace rtc
}  // namespace qovix
