#include "sek_sdk/src/main/core/audio/track_state_log.h"

#include <utility>

namespace qovix {
namespace rtc {

bool TrackStateLog::setState(int64_t time_ms, int32_t state, int32_t error) {
  // Exchanged under the list's lock, so that the list's order is the order
  // in which the state changed even with two writers racing.
  commons::MutexLock lock(&mutex_);
  if (state_.exchange(state) == state) return false;
  changes_.push_back(TrackStateChange{time_ms, state, error});
  return true;
}

std::vector<TrackStateChange> TrackStateLog::takeChanges() {
  std::vector<TrackStateChange> out;
  commons::MutexLock lock(&mutex_);
  out.swap(changes_);
  return out;
}

}  // namespace rtc
}  // namespace qovix
