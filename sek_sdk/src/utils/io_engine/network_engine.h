#ifndef SEK_SDK_SRC_UTILS_IO_ENGINE_NETWORK_ENGINE_H_
#define SEK_SDK_SRC_UTILS_IO_ENGINE_NETWORK_ENGINE_H_

// The IO engine of one worker: one libevent event base, the loop the worker's
// thread runs on it, the timers made on it and a few traffic counters. Every
// object made on an engine runs its callbacks on the engine's thread.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

struct event;
struct event_base;

namespace qovix {
namespace commons {

class IoTimer;
class NetworkEngine;

// The event library's failure result, also answered by a timer or engine
// whose event or loop could not be made.
constexpr int kEventLibraryError = -1;
using IoTimerCallback = std::function<void(IoTimer*)>;
using IoTimerPtr = std::unique_ptr<IoTimer>;

// A timer of a NetworkEngine. Owned by whoever created it, and deleted before
// its engine. It may be deleted from inside its own callback; deleted or
// stopped on another thread while its callback runs, it waits for the
// callback to end.
// Thread: the engine's thread (its callback runs there).
class IoTimer {
 public:
  IoTimer(const IoTimer&) = delete;
  IoTimer& operator=(const IoTimer&) = delete;
  virtual ~IoTimer();

  // Arms the timer `ms` from now (re-arms an armed one); 0, or
  // kEventLibraryError when the engine has no timers. A repeating timer then
  // fires every `ms`, a one-shot timer once.
  virtual int start(uint64_t ms);
  virtual void stop();

 private:
  friend class NetworkEngine;
  IoTimer(NetworkEngine* engine, IoTimerCallback callback, bool repeat);

  NetworkEngine* const engine_;
  const bool repeat_;
  // Shared so that a callback that deletes its timer keeps running safely.
  std::shared_ptr<IoTimerCallback> callback_;
  // The engine's, under its timer lock: the period, the monotonic time (ns)
  // the timer is due at, the order it was armed in (ties fire in that order)
  // and its place in the engine's heap (-1 while not armed).
  int64_t period_ns_ = 0;
  int64_t due_ns_ = 0;
  uint64_t armed_order_ = 0;
  ptrdiff_t heap_index_ = -1;
};

// Thread: its worker owns it; run() and every callback happen on the worker's
// thread.
class NetworkEngine {
 public:
  // `thread_safe_streams` adds libevent's thread-safe option to the buffer
  // events the engine opens.
  explicit NetworkEngine(bool thread_safe_streams);
  NetworkEngine(const NetworkEngine&) = delete;
  NetworkEngine& operator=(const NetworkEngine&) = delete;
  virtual ~NetworkEngine();

  // Runs the loop until it has no events left or is broken; the loop's result.
  virtual int run();
  virtual bool isValid() const { return base_ != nullptr; }
  // Breaks the loop; any thread.
  virtual void breakLoop();
  // Sets up `n` event priorities; ignored when n is below 2.
  virtual void setPriorities(int n);
  // A new timer, or null (invalid engine, empty callback). A repeating timer
  // is armed at once; a one-shot one waits for start().
  virtual IoTimerPtr createTimer(IoTimerCallback callback, uint64_t interval_ms, bool repeat);

  virtual void resetStatistics();
  virtual void countSent(uint32_t bytes);
  virtual void countReceived(uint32_t bytes);
  virtual void countUnhandled();
  virtual void countDropped();
  virtual uint32_t bytesSent() const { return bytes_sent_.load(std::memory_order_relaxed); }
  virtual uint32_t bytesReceived() const { return bytes_received_.load(std::memory_order_relaxed); }
  virtual uint16_t lastReceivedSize() const {
    return last_received_size_.load(std::memory_order_relaxed);
  }
  virtual uint32_t packetsSent() const { return packets_sent_.load(std::memory_order_relaxed); }
  virtual uint32_t packetsReceived() const {
    return packets_received_.load(std::memory_order_relaxed);
  }
  virtual uint32_t unhandledCount() const {
    return unhandled_count_.load(std::memory_order_relaxed);
  }
  virtual uint32_t droppedCount() const { return dropped_count_.load(std::memory_order_relaxed); }
  // How often the timers' descriptor has been armed: once per change of the
  // earliest due time, never per turn of the loop.
  uint64_t timerArmings() const { return timer_armings_.load(std::memory_order_relaxed); }

  struct event_base* base() const {
    return base_;
  }
  uint8_t bufferEventOptions() const { return buffer_event_options_; }

 private:
  friend class IoTimer;
  // The timers keep a heap of their own, ordered by due time, behind one
  // timer descriptor armed at the earliest due time, and only when that time
  // changes: the event library's precise timers would re-arm a descriptor on
  // every turn of the loop, a system call before each sleep.
  bool lessDue(const IoTimer* a, const IoTimer* b) const REQUIRES(timer_mutex_);
  void heapUpLocked(ptrdiff_t index) REQUIRES(timer_mutex_);
  void heapDownLocked(ptrdiff_t index) REQUIRES(timer_mutex_);
  void armLocked(IoTimer* timer, int64_t due_ns) REQUIRES(timer_mutex_);
  void disarmLocked(IoTimer* timer) REQUIRES(timer_mutex_);
  // Arms the descriptor at the heap's earliest due time, when that changed,
  // and listens to it only while a timer is armed (the loop ends when no
  // event is left).
  void syncDescriptorLocked() REQUIRES(timer_mutex_);
  // When the descriptor should wake the loop: at the earliest due time, or
  // a little later when timers due shortly after it can fire in the same
  // wake-up. No timer fires before it is due, nor later than its slack.
  int64_t wakeTimeLocked() REQUIRES(timer_mutex_);
  // Called by a timer that stops or goes: waits while its callback runs on
  // another thread.
  void waitCallbackLocked(IoTimer* timer, std::unique_lock<std::mutex>* lock)
      REQUIRES(timer_mutex_);
  int startTimer(IoTimer* timer, uint64_t ms);
  void stopTimer(IoTimer* timer);
  static void onTimerDescriptor(int fd, short what, void* arg);
  // Runs the callbacks of the timers due by now, each at most once.
  void fireDue();

  struct event_base* base_ = nullptr;
  int timer_fd_ = -1;
  struct event* timer_event_ = nullptr;
  bool timer_edge_triggered_ = false;
  Mutex timer_mutex_;
  std::vector<IoTimer*> timer_heap_ GUARDED_BY(timer_mutex_);
  // Scratch of wakeTimeLocked(): heap indexes of the timers due soon.
  std::vector<size_t> window_ GUARDED_BY(timer_mutex_);
  uint64_t next_armed_order_ GUARDED_BY(timer_mutex_) = 0;
  // The due time the descriptor is armed at (0: none), and whether the loop
  // listens to it.
  int64_t descriptor_due_ns_ GUARDED_BY(timer_mutex_) = 0;
  bool descriptor_listened_ GUARDED_BY(timer_mutex_) = false;
  // The timer whose callback runs, and on which thread.
  IoTimer* running_timer_ GUARDED_BY(timer_mutex_) = nullptr;
  pthread_t running_thread_ GUARDED_BY(timer_mutex_) = 0;
  std::condition_variable callback_ended_;
  uint8_t buffer_event_options_ = 0;
  // Written on the engine's thread; other threads may read stale values.
  std::atomic<uint32_t> bytes_sent_{0};
  std::atomic<uint32_t> bytes_received_{0};
  std::atomic<uint32_t> packets_sent_{0};
  std::atomic<uint32_t> packets_received_{0};
  std::atomic<uint16_t> last_received_size_{0};
  std::atomic<uint32_t> unhandled_count_{0};
  std::atomic<uint32_t> dropped_count_{0};
  std::atomic<uint64_t> timer_armings_{0};
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_IO_ENGINE_NETWORK_ENGINE_H_
