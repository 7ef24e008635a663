#ifndef SEK_SDK_SRC_UTILS_IO_ENGINE_NETWORK_ENGINE_H_
#define SEK_SDK_SRC_UTILS_IO_ENGINE_NETWORK_ENGINE_H_

// The IO engine of one worker: one libevent event base, the loop the worker's
// thread runs on it, the timers made on it and a few traffic counters. Every
// object made on an engine runs its callbacks on the engine's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct event;
struct event_base;

namespace qovix {
namespace commons {

class IoTimer;

// The event library's failure result, also answered by a timer or engine
// whose event or loop could not be made.
constexpr int kEventLibraryError = -1;
using IoTimerCallback = std::function<void(IoTimer*)>;
using IoTimerPtr = std::unique_ptr<IoTimer>;

// A timer of a NetworkEngine. Owned by whoever created it; used only on the
// engine's thread (its callback runs there). It may be deleted from inside its
// own callback.
class IoTimer {
 public:
  IoTimer(const IoTimer&) = delete;
  IoTimer& operator=(const IoTimer&) = delete;
  virtual ~IoTimer();

  // Arms the timer `ms` from now (re-arms an armed one); the event library's
  // result. A repeating timer then fires every `ms`, a one-shot timer once.
  virtual int start(uint64_t ms);
  virtual void stop();

 private:
  friend class NetworkEngine;
  IoTimer(struct event_base* base, IoTimerCallback callback, bool repeat);
  static void onFire(int fd, short what, void* arg);

  struct event* event_ = nullptr;
  // Shared so that a callback that deletes its timer keeps running safely.
  std::shared_ptr<IoTimerCallback> callback_;
};

// Owned by its worker; run() and every callback happen on the worker's thread.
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

  struct event_base* base() const {
    return base_;
  }
  uint8_t bufferEventOptions() const { return buffer_event_options_; }

 private:
  struct event_base* base_ = nullptr;
  uint8_t buffer_event_options_ = 0;
  // Written on the engine's thread; other threads may read stale values.
  std::atomic<uint32_t> bytes_sent_{0};
  std::atomic<uint32_t> bytes_received_{0};
  std::atomic<uint32_t> packets_sent_{0};
  std::atomic<uint32_t> packets_received_{0};
  std::atomic<uint16_t> last_received_size_{0};
  std::atomic<uint32_t> unhandled_count_{0};
  std::atomic<uint32_t> dropped_count_{0};
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_IO_ENGINE_NETWORK_ENGINE_H_
