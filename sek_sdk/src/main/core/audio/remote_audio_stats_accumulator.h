#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_REMOTE_AUDIO_STATS_ACCUMULATOR_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_REMOTE_AUDIO_STATS_ACCUMULATOR_H_

// One remote user's receive statistics between two full reports: the
// track's records are added on every poll and turned into one report (grade,
// ratio, bitrate, impaired time) on the full ones. The impaired-time
// percentage counts only the time the user was not muted.
//
//   RemoteAudioStatsAccumulator stats(uid, now);
//   stats.update(record);                 // every poll
//   stats.report(record, now, delay);     // every full poll
//
// Owned by the audio stream manager, used on the major worker only.

#include <cstdint>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace rtc {

class RemoteAudioStatsAccumulator {
 public:
  // Below this ratio a period counts as unimpaired.
  static constexpr float kImpairedRatio = 0.04f;

  RemoteAudioStatsAccumulator(uint32_t uid, int64_t now_ms) : uid_(uid), start_ms_(now_ms) {}

  void update(const RemoteAudioTrackStats& record);
  // Completes `record` (the track's figures stay) and starts a new period.
  void report(RemoteAudioTrackStats& record, int64_t now_ms, uint16_t peer_delay);
  void mute(int64_t now_ms);
  void unmute(int64_t now_ms);

  uint64_t impairedMs() const { return impaired_ms_; }

 private:
  const uint32_t uid_;
  uint32_t sum_a_ = 0;
  uint32_t sum_b_ = 0;
  uint32_t sum_c_ = 0;
  uint32_t delay_max_ = 0;
  uint16_t minimum_ = 0xFFFF;
  uint16_t maximum_ = 0;
  uint64_t impaired_ms_ = 0;
  // Mute tracking.
  const int64_t start_ms_;
  int64_t mute_start_ms_ = 0;
  int64_t muted_total_ms_ = 0;
  int64_t previous_bytes_ = 0;
  int64_t last_report_ms_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_REMOTE_AUDIO_STATS_ACCUMULATOR_H_
