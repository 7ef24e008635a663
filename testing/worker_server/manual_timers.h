#ifndef TESTING_WORKER_SERVER_MANUAL_TIMERS_H_
#define TESTING_WORKER_SERVER_MANUAL_TIMERS_H_

// A clock and timers the test moves by hand, for the worker-manager channel
// and the relay manager, whose waits run to minutes:
//
//   ManualTimers timers;
//   WorkerManagerChannel channel(context, nullptr, callbacks, timers.workerClock());
//   runOnMajorWorker([&] { timers.advance(5000); });   // fires what fell due
//
// Timers are made, cancelled and fired on one thread, the owner's worker.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/worker_manager/worker_clock.h"
#include "testing/runtime/fake_clock.h"

namespace qovix {
namespace testing {

class ManualTimers {
 public:
  FakeClock clock;

  worker_manager::WorkerClock workerClock() {
    worker_manager::WorkerClock out;
    out.tick = clock.source();
    out.makeTimer = [this](uint64_t ms, bool repeat, std::function<void()> fire) {
      auto entry = std::make_shared<Entry>();
      entry->due = clock.now + ms;
      entry->period = ms;
      entry->repeat = repeat;
      entry->fire = std::move(fire);
      entries_.push_back(entry);
      return worker_manager::TimerHandle(new Handle(entry));
    };
    return out;
  }

  // Moves the clock by `ms`, firing each timer that falls due, in time
  // order, with the clock at its due time.
  void advance(uint64_t ms) {
    const uint64_t target = clock.now + ms;
    while (true) {
      std::shared_ptr<Entry> next;
      for (const auto& entry : entries_) {
        if (!entry->cancelled && entry->due <= target && (!next || entry->due < next->due)) {
          next = entry;
        }
      }
      if (!next) break;
      clock.now = std::max(clock.now, next->due);
      if (next->repeat) {
        next->due += std::max<uint64_t>(next->period, 1);
      } else {
        next->cancelled = true;
      }
      std::function<void()> fire = next->fire;  // the handle may go inside
      fire();
      entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                    [](const std::shared_ptr<Entry>& e) { return e->cancelled; }),
                     entries_.end());
    }
    clock.now = target;
  }

  // Timers armed and not cancelled.
  size_t armed() const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [](const auto& e) { return !e->cancelled; }));
  }

 private:
  struct Entry {
    uint64_t due = 0;
    uint64_t period = 0;
    bool repeat = false;
    bool cancelled = false;
    std::function<void()> fire;
  };
  class Handle : public worker_manager::ITimerHandle {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Handle() override { entry_->cancelled = true; }

   private:
    std::shared_ptr<Entry> entry_;
  };

  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_WORKER_SERVER_MANUAL_TIMERS_H_
