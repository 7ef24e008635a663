#include "sek_sdk/src/utils/io_engine/network_engine.h"

#include <errno.h>
#include <event2/event.h>
#include <event2/thread.h>
#include <signal.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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

// How late a timer may fire so that it shares a wake-up with timers due
// shortly after it: at most a sixteenth of its period, and never more than
// this.
constexpr int64_t kMaxTimerSlackNs = 1000000;

int64_t slackOf(int64_t period_ns) { return std::min(kMaxTimerSlackNs, period_ns / 16); }

int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

IoTimer::IoTimer(NetworkEngine* engine, IoTimerCallback callback, bool repeat)
    : engine_(engine),
      repeat_(repeat),
      callback_(std::make_shared<IoTimerCallback>(std::move(callback))) {}

IoTimer::~IoTimer() { engine_->stopTimer(this); }

int IoTimer::start(uint64_t ms) { return engine_->startTimer(this, ms); }

void IoTimer::stop() { engine_->stopTimer(this); }

NetworkEngine::NetworkEngine(bool thread_safe_streams)
    : buffer_event_options_(thread_safe_streams ? 2 : 0) {
  struct sigaction ignore;
  memset(&ignore, 0, sizeof(ignore));
  ignore.sa_handler = SIG_IGN;
  if (sigaction(SIGHUP, &ignore, nullptr) != 0) {
    commons::log(kLogError, "ignore SIGHUP failed.");
  }
  enableThreadSupport();
  // Without the library's precise timers: they re-arm a timer descriptor on
  // every turn of the loop. The engine's timers have a descriptor of their
  // own (below); what the library times itself (name-lookup retries, HTTP
  // connection time-outs) needs no better than its coarse clock (4 ms steps).
  base_ = event_base_new();
  if (base_ == nullptr) {
    int err = errno;
    commons::log(kLogFatal, "cannot initialize network engine, err=%d '%s'", err, strerror(err));
    return;
  }
  timer_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  // Edge-triggered, each expiry raises the event once: the loop need not
  // read the descriptor to reset it.
  timer_edge_triggered_ = timer_fd_ >= 0 && (event_base_get_features(base_) & EV_FEATURE_ET) != 0;
  if (timer_fd_ >= 0) {
    timer_event_ =
        event_new(base_, timer_fd_, EV_READ | EV_PERSIST | (timer_edge_triggered_ ? EV_ET : 0),
                  &NetworkEngine::onTimerDescriptor, this);
  }
  if (timer_event_ == nullptr) {
    int err = errno;
    commons::log(kLogError, "network engine without timers, err=%d '%s'", err, strerror(err));
  }
}

NetworkEngine::~NetworkEngine() {
  if (timer_event_ != nullptr) event_free(timer_event_);
  if (timer_fd_ >= 0) close(timer_fd_);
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
  if (event_base_priority_init(base_, n) != 0) return;
  // The middle priority, which the library gives an event made from now on.
  if (timer_event_ != nullptr) event_priority_set(timer_event_, n / 2);
}

IoTimerPtr NetworkEngine::createTimer(IoTimerCallback callback, uint64_t interval_ms, bool repeat) {
  if (base_ == nullptr || timer_event_ == nullptr) return nullptr;
  if (!callback) {
    commons::log(kLogFatal, "[net] timer created without a callback");
    return nullptr;
  }
  IoTimerPtr timer(new IoTimer(this, std::move(callback), repeat));
  if (repeat) timer->start(interval_ms);
  return timer;
}

bool NetworkEngine::lessDue(const IoTimer* a, const IoTimer* b) const {
  if (a->due_ns_ != b->due_ns_) return a->due_ns_ < b->due_ns_;
  return a->armed_order_ < b->armed_order_;
}

void NetworkEngine::heapUpLocked(ptrdiff_t index) {
  IoTimer* timer = timer_heap_[index];
  while (index > 0) {
    ptrdiff_t parent = (index - 1) / 2;
    if (!lessDue(timer, timer_heap_[parent])) break;
    timer_heap_[index] = timer_heap_[parent];
    timer_heap_[index]->heap_index_ = index;
    index = parent;
  }
  timer_heap_[index] = timer;
  timer->heap_index_ = index;
}

void NetworkEngine::heapDownLocked(ptrdiff_t index) {
  const auto size = static_cast<ptrdiff_t>(timer_heap_.size());
  IoTimer* timer = timer_heap_[index];
  while (true) {
    ptrdiff_t child = 2 * index + 1;
    if (child >= size) break;
    if (child + 1 < size && lessDue(timer_heap_[child + 1], timer_heap_[child])) ++child;
    if (!lessDue(timer_heap_[child], timer)) break;
    timer_heap_[index] = timer_heap_[child];
    timer_heap_[index]->heap_index_ = index;
    index = child;
  }
  timer_heap_[index] = timer;
  timer->heap_index_ = index;
}

void NetworkEngine::armLocked(IoTimer* timer, int64_t due_ns) {
  disarmLocked(timer);
  timer->due_ns_ = due_ns;
  timer->armed_order_ = next_armed_order_++;
  timer_heap_.push_back(timer);
  heapUpLocked(static_cast<ptrdiff_t>(timer_heap_.size()) - 1);
}

void NetworkEngine::disarmLocked(IoTimer* timer) {
  const ptrdiff_t index = timer->heap_index_;
  if (index < 0) return;
  timer->heap_index_ = -1;
  IoTimer* last = timer_heap_.back();
  timer_heap_.pop_back();
  if (last == timer) return;
  timer_heap_[index] = last;
  last->heap_index_ = index;
  heapUpLocked(index);
  heapDownLocked(last->heap_index_);
}

int64_t NetworkEngine::wakeTimeLocked() {
  // The timers due within the earliest one's slack, in due order: the heap's
  // nodes past that are pruned with their subtrees.
  const int64_t earliest = timer_heap_.front()->due_ns_;
  const int64_t window_end = earliest + slackOf(timer_heap_.front()->period_ns_);
  if (window_end == earliest) return earliest;
  window_.clear();
  window_.push_back(0);
  for (size_t next = 0; next < window_.size(); ++next) {
    const size_t node = window_[next];
    for (size_t child = 2 * node + 1; child <= 2 * node + 2 && child < timer_heap_.size();
         ++child) {
      if (timer_heap_[child]->due_ns_ <= window_end) window_.push_back(child);
    }
  }
  std::sort(window_.begin(), window_.end(), [this](size_t a, size_t b) {
    timer_mutex_.assertHeld();
    return lessDue(timer_heap_[a], timer_heap_[b]);
  });
  // Later as long as every timer taken in so far may wait that long.
  int64_t wake = earliest;
  int64_t latest_allowed = window_end;
  for (size_t index : window_) {
    const IoTimer* timer = timer_heap_[index];
    if (timer->due_ns_ > latest_allowed) break;
    wake = timer->due_ns_;
    latest_allowed = std::min(latest_allowed, timer->due_ns_ + slackOf(timer->period_ns_));
  }
  return wake;
}

void NetworkEngine::syncDescriptorLocked() {
  if (timer_heap_.empty()) {
    // Left armed: nothing listens to it, and the next arming replaces it.
    // Not waiting for a run of the descriptor's callback on the loop's
    // thread, which may be waiting for this lock.
    if (descriptor_listened_) event_del_noblock(timer_event_);
    descriptor_listened_ = false;
    return;
  }
  const int64_t due = wakeTimeLocked();
  if (due != descriptor_due_ns_ || !descriptor_listened_) {
    // Absolute, so that a due time that stays the earliest never needs the
    // descriptor again; a time already past expires at once. Arming also
    // clears the expiries counted so far, so that listening again reports
    // none of them.
    itimerspec when;
    memset(&when, 0, sizeof(when));
    const int64_t at = std::max<int64_t>(due, 1);
    when.it_value.tv_sec = static_cast<time_t>(at / 1000000000);
    when.it_value.tv_nsec = static_cast<long>(at % 1000000000);
    timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &when, nullptr);
    timer_armings_.fetch_add(1, std::memory_order_relaxed);
    descriptor_due_ns_ = due;
  }
  if (!descriptor_listened_) {
    event_add(timer_event_, nullptr);
    descriptor_listened_ = true;
  }
}

void NetworkEngine::waitCallbackLocked(IoTimer* timer, std::unique_lock<std::mutex>* lock) {
  // Inside its own callback (or one of its engine's) the timer goes at once;
  // from elsewhere, not while its callback may still use it.
  while (running_timer_ == timer && !pthread_equal(running_thread_, pthread_self())) {
    callback_ended_.wait(*lock);
    timer_mutex_.assertHeld();
  }
}

int NetworkEngine::startTimer(IoTimer* timer, uint64_t ms) {
  if (timer_event_ == nullptr) return kEventLibraryError;
  const auto period_ns =
      static_cast<int64_t>(std::min<uint64_t>(ms, INT64_MAX / 2000000) * 1000000);
  MutexLock lock(&timer_mutex_);
  timer->period_ns_ = period_ns;
  armLocked(timer, monotonicNs() + period_ns);
  syncDescriptorLocked();
  return 0;
}

void NetworkEngine::stopTimer(IoTimer* timer) {
  std::unique_lock<std::mutex> lock(timer_mutex_.native());
  timer_mutex_.assertHeld();
  waitCallbackLocked(timer, &lock);
  if (timer->heap_index_ < 0) return;
  disarmLocked(timer);
  syncDescriptorLocked();
}

void NetworkEngine::onTimerDescriptor(int fd, short, void* arg) {
  auto* engine = static_cast<NetworkEngine*>(arg);
  if (!engine->timer_edge_triggered_) {
    uint64_t expiries = 0;
    ssize_t taken = read(fd, &expiries, sizeof(expiries));
    (void)taken;
  }
  engine->fireDue();
}

void NetworkEngine::fireDue() {
  const int64_t now = monotonicNs();
  std::unique_lock<std::mutex> lock(timer_mutex_.native());
  timer_mutex_.assertHeld();
  // A timer armed from here on (a period of 0, a start from a callback)
  // waits for the next turn of the loop, as the loop's sockets do.
  const uint64_t pass_order = next_armed_order_;
  while (!timer_heap_.empty()) {
    IoTimer* timer = timer_heap_.front();
    if (timer->due_ns_ > now || timer->armed_order_ >= pass_order) break;
    if (timer->repeat_) {
      // On its schedule from when it was armed; after a stall long enough
      // to miss a firing, from now.
      int64_t next = timer->due_ns_ + timer->period_ns_;
      if (next < now) next = now + timer->period_ns_;
      armLocked(timer, next);
    } else {
      disarmLocked(timer);
    }
    running_timer_ = timer;
    running_thread_ = pthread_self();
    std::shared_ptr<IoTimerCallback> callback = timer->callback_;
    lock.unlock();
    (*callback)(timer);
    lock.lock();
    timer_mutex_.assertHeld();
    running_timer_ = nullptr;
    callback_ended_.notify_all();
  }
  syncDescriptorLocked();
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
