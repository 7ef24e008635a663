#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_STREAM_MANAGER_NOTIFIER_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_STREAM_MANAGER_NOTIFIER_H_

// What the audio and video stream managers of a connection hand to the
// application: StreamManagerNotifier carries each notification onto the
// callback worker, where it reaches the observers registered at that time
// (in the order of posting; an observer removed before the task runs is
// skipped, one added or removed meanwhile never makes a notification go
// missing). TrackInfoTable keeps, per remote user, the times from which a
// first-decoded event is reported.
//
//   auto notifier = std::make_shared<StreamManagerNotifier<ILocalUserObserver>>(observers);
//   notifier->post(QOVIX_FROM_HERE, [uid](ILocalUserObserver* o) {
//   o->onUserVideoTrackSubscribed(uid); });
//
// Thread: any; TrackInfoTable is not locked (its manager uses it on the
// major worker only).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {

// Lets a repeated log line through at most once per `interval_ms`.
// Thread: any.
class LogRateLimiter {
 public:
  explicit LogRateLimiter(int64_t interval_ms) : interval_ms_(interval_ms) {}
  // True when the line may be written now; counts the ones held back.
  bool allow();
  // Lines held back since the last one let through.
  uint64_t suppressed() const { return suppressed_.load(); }

 private:
  const int64_t interval_ms_;
  // -1: nothing written yet.
  std::atomic<int64_t> last_ms_{-1};
  std::atomic<uint64_t> suppressed_{0};
};

// Writes the callback worker's post failure, rate-limited.
void logCallbackPostFailure(LogRateLimiter* limiter);

template <typename T>
class StreamManagerNotifier {
 public:
  explicit StreamManagerNotifier(std::shared_ptr<commons::ObserverManager<T>> observers)
      : observers_(std::move(observers)) {}

  // 0 when queued; otherwise the failure is logged and the notification
  // dropped.
  int post(const commons::Location& location, std::function<void(T*)> f) {
    const int result = observers_ ? observers_->asyncNotify(location, std::move(f)) : -7;
    if (result != 0) logCallbackPostFailure(&failures_);
    return result;
  }
  const std::shared_ptr<commons::ObserverManager<T>>& observers() const { return observers_; }

 private:
  std::shared_ptr<commons::ObserverManager<T>> observers_;
  LogRateLimiter failures_{1000};
};

struct FirstDecodedRecord {
  uint32_t uid = 0;
  // Elapsed ms of the call.
  int64_t peerPublishElapsed = 0;
  int64_t joinElapsed = 0;
  int64_t decodedElapsed = 0;
  int64_t timeoutElapsed = 0;
  bool publishAvailable = false;
};

// How long a remote stream's first-decoded timer waits: until the
// join-to-first-decoded limit when the join is younger than it, the plain
// first-frame limit afterwards; -1 when the limit is reached right now, so
// the time-out is reported at once.
inline int64_t firstDecodedTimerDelayMs(int64_t since_join_ms, int64_t limit_ms,
                                        int64_t fallback_ms) {
  if (since_join_ms == limit_ms) return -1;
  return since_join_ms < limit_ms ? limit_ms - since_join_ms : fallback_ms;
}

class TrackInfoTable {
 public:
  // The record of `uid`, made zeroed when absent.
  FirstDecodedRecord& lookup(uint32_t uid) {
    auto it = records_.find(uid);
    if (it == records_.end()) {
      FirstDecodedRecord record;
      record.uid = uid;
      it = records_.emplace(uid, record).first;
    }
    return it->second;
  }
  bool contains(uint32_t uid) const { return records_.count(uid) > 0; }
  void erase(uint32_t uid) { records_.erase(uid); }
  size_t size() const { return records_.size(); }

 private:
  std::unordered_map<uint32_t, FirstDecodedRecord> records_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_STREAM_MANAGER_NOTIFIER_H_
