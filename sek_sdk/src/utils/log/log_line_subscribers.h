#ifndef SEK_SDK_SRC_UTILS_LOG_LOG_LINE_SUBSCRIBERS_H_
#define SEK_SDK_SRC_UTILS_LOG_LOG_LINE_SUBSCRIBERS_H_

// The receivers of log lines besides the files: the application's log writer
// and log callback, and the SDK's own subscribers (a statistics reporter, for
// one), each with its level mask. They come and go independently: adding one
// never replaces another.
//
//   int64_t id = subscribers.add(kLogApiTrace, [](uint32_t, std::string_view line) {...});
//   subscribers.remove(id);  // from here on the callback is not called again
//
// Thread: any. Subscribers are called on the thread that logged the line,
// outside every lock, and must return promptly without waiting for other
// threads. A line logged from inside a subscriber goes to the files only,
// never to a subscriber, so a subscriber that logs cannot recurse.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {

// `text` is followed by a NUL and valid only during the call.
using LogLineSubscriber = std::function<void(uint32_t level, std::string_view text)>;

class LogLineSubscribers {
 public:
  LogLineSubscribers();
  ~LogLineSubscribers();
  LogLineSubscribers(const LogLineSubscribers&) = delete;
  LogLineSubscribers& operator=(const LogLineSubscribers&) = delete;

  // What add() answers for a subscriber it does not take.
  static constexpr int64_t kNoSubscriberId = -1;

  // The subscriber's id (> 0), or kNoSubscriberId for an empty callable or a
  // zero mask.
  // It receives every line whose level shares a bit with `mask`.
  int64_t add(uint32_t mask, LogLineSubscriber subscriber);
  // Once this returns, the subscriber is not called again: a call running on
  // another thread is waited for; one running on this thread (the subscriber
  // removing itself) is not. False when no subscriber has the id.
  bool remove(int64_t id);
  // The union of the subscribers' masks; 0 when there are none, which lets
  // the logger route no line here at all.
  uint32_t mask() const { return mask_.load(std::memory_order_relaxed); }

  // Calls every subscriber whose mask shares a bit with `level`. `text` must
  // be followed by a NUL.
  void dispatch(uint32_t level, std::string_view text) const;

 private:
  struct Entry;
  using List = std::vector<std::shared_ptr<Entry>>;

  mutable Mutex mutex_;
  // Signalled when a call to a removed subscriber ends.
  mutable std::condition_variable call_ended_;
  // Replaced whole under mutex_, read with atomic_load by dispatch().
  std::shared_ptr<const List> list_;
  std::atomic<uint32_t> mask_{0};
  int64_t next_id_ GUARDED_BY(mutex_) = 1;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_LOG_LOG_LINE_SUBSCRIBERS_H_
