#include "sek_sdk/src/utils/io_engine/network_engine.h"

#include <errno.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <signal.h>
#include <string.h>

#include <mutex>

#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace commons {
namespace {

// Locks and cross-thread wake-ups of every event base: the worker's queue is
// activated and its loop broken from other threads.
void enableThreadSupport() {
  static std::once_flag once;
  std::call_once(once, [] { evthread_use_pthreads(); });
}

timeval toTimeval(uint64_t ms) {
  timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

}  // namespace

IoTimer::IoTimer(struct event_base* base, IoTimerCallback callback, bool repeat)
    : callback_(std::make_shared<IoTimerCallback>(std::move(callback))) {
  short flags = EV_READ | (repeat ? EV_PERSIST : 0);
  event_ = event_new(base, -1, flags, &IoTimer::onFire, this);
}

IoTimer::~IoTimer() {
  if (event_ != nullptr) event_free(event_);
  event_ = nullptr;
}

int IoTimer::start(uint64_t ms) {
  if (event_ == nullptr) return kEventLibraryError;
  timeval tv = toTimeval(ms);
  // The loop caches the time it woke up at. A repeating timer keeps its
  // schedule from the time it was armed at, so one armed late in a long task
  // would count from that older time and tick early for ever.
  event_base_update_cache_time(event_get_base(event_));
  return event_add(event_, &tv);
}

void IoTimer::stop() {
  if (event_ != nullptr) event_del(event_);
}

void IoTimer::onFire(int, short, void* arg) {
  auto* timer = static_cast<IoTimer*>(arg);
  std::shared_ptr<IoTimerCallback> callback = timer->callback_;
  (*callback)(timer);
}

NetworkEngine::NetworkEngine(bool thread_safe_streams)
    : buffer_event_options_(thread_safe_streams ? 2 : 0) {
  struct sigaction ignore;
  memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  if (sigaction(SIGHUP, &ignore, nullptr) != 0) {
    commons::log(kLogError, "ignore SIGHUP failed.");
  }
  enableThreadSupport();
  // Precise timers: by default the library reads a coarse clock (4 ms steps
  // here), which would make every timer of the SDK fire up to 4 ms late.
  struct event_config* config = event_config_new();
  if (config != nullptr) {
    event_config_set_flag(config, EVENT_BASE_FLAG_PRECISE_TIMER);
    base_ = event_base_new_with_config(config);
    event_config_free(config);
  }
  if (base_ == nullptr) base_ = event_base_new();
  if (base_ == nullptr) {
    int err = errno;
    commons::log(kLogFatal, "cannot initialize network engine, err=%d '%s'", err, strerror(err));
  }
}

NetworkEngine::~NetworkEngine() {
  if (base_ != nullptr) event_base_free(base_);
}

int NetworkEngine::run() {
  if (base_ == nullptr) return kEventLibraryError;
  return event_base_loop(base_, 0);
}

void NetworkEngine::breakLoop() {
  if (base_ != nullptr) event_base_loopbreak(base_);
}

void NetworkEngine::setPriorities(int n) {
  if (base_ == nullptr || n < 2) return;
  event_base_priority_init(base_, n);
}

IoTimerPtr NetworkEngine::createTimer(IoTimerCallback callback, uint64_t interval_ms, bool repeat) {
  if (base_ == nullptr) return nullptr;
  if (!callback) {
    commons::log(kLogFatal, "[net] timer created without a callback");
    return nullptr;
  }
  IoTimerPtr timer(new IoTimer(base_, std::move(callback), repeat));
  if (timer->event_ == nullptr) return nullptr;
  if (repeat) timer->start(interval_ms);
  return timer;
}

void NetworkEngine::resetStatistics() {
  bytes_sent_.store(0, std::memory_order_relaxed);
  bytes_received_.store(0, std::memory_order_relaxed);
  packets_sent_.store(0, std::memory_order_relaxed);
  packets_received_.store(0, std::memory_order_relaxed);
  last_received_size_.store(0, std::memory_order_relaxed);
  unhandled_count_.store(0, std::memory_order_relaxed);
  dropped_count_.store(0, std::memory_order_relaxed);
}

void NetworkEngine::countSent(uint32_t bytes) {
  bytes_sent_.fetch_add(bytes, std::memory_order_relaxed);
  packets_sent_.fetch_add(1, std::memory_order_relaxed);
}

void NetworkEngine::countReceived(uint32_t bytes) {
  bytes_received_.fetch_add(bytes, std::memory_order_relaxed);
  packets_received_.fetch_add(1, std::memory_order_relaxed);
  last_received_size_.store(static_cast<uint16_t>(bytes), std::memory_order_relaxed);
}

void NetworkEngine::countUnhandled() { unhandled_count_.fetch_add(1, std::memory_order_relaxed); }

void NetworkEngine::countDropped() { dropped_count_.fetch_add(1, std::memory_order_relaxed); }

}  // namespace commons
}  // namespace qovix
