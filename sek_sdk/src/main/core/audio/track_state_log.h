#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_TRACK_STATE_LOG_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_TRACK_STATE_LOG_H_

// The state of an audio track and the changes its stream manager has not
// yet reported. Setting the state it already has records nothing.
//
//   log.setState(commons::tickMs(), 1, 0);
//   for (const TrackStateChange& c : log.takeChanges()) report(c);
//
// Thread: any; the state is atomic and the list has its own lock.

#include <atomic>
#include <cstdint>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

struct TrackStateChange {
  int64_t timeMs = 0;
  int32_t state = 0;
  int32_t error = 0;
};

class TrackStateLog {
 public:
  TrackStateLog() = default;
  TrackStateLog(const TrackStateLog&) = delete;
  TrackStateLog& operator=(const TrackStateLog&) = delete;

  // True when the state changed and the change was recorded.
  bool setState(int64_t time_ms, int32_t state, int32_t error);
  int32_t state() const { return state_.load(); }
  // Hands over the recorded changes in order, leaving the list empty.
  std::vector<TrackStateChange> takeChanges();

 private:
  std::atomic<int32_t> state_{0};
  commons::Mutex mutex_;
  std::vector<TrackStateChange> changes_ GUARDED_BY(mutex_);
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_TRACK_STATE_LOG_H_
