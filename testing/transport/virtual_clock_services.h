#ifndef TESTING_TRANSPORT_VIRTUAL_CLOCK_SERVICES_H_
#define TESTING_TRANSPORT_VIRTUAL_CLOCK_SERVICES_H_

// Transport services on a virtual clock: alarms, periodic timers and posted
// events run in deadline order as the test moves time on, so connection
// pairs can be run for simulated seconds in no time. Random bytes come from
// a seeded generator, so runs repeat.
//
//   VirtualClockServices clock(7);
//   clock.post(clock.NowMs() + 20, [&] { deliver(datagram); });
//   clock.runFor(3000);        // fires everything due within 3 s
//
// Used on the test's thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <utility>

#include "qovix_universal_transport/zorvat/core/alarm.h"
#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace testing {

class SeededRandom : public zorvat::RandomGenerator {
 public:
  explicit SeededRandom(uint32_t seed) : engine_(seed) {}
  void RandBytes(void* data, size_t length) override {
    auto* out = static_cast<uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(engine_() & 0xFF);
  }

 private:
  std::mt19937 engine_;
};

class VirtualClockServices : public zorvat::TransportServices {
 public:
  explicit VirtualClockServices(uint32_t seed = 1) : random_(seed) {}

  int64_t NowMs() const override { return now_; }
  zorvat::RandomGenerator* GetRandomGenerator() override { return &random_; }
  std::unique_ptr<zorvat::Alarm> CreateAlarm(std::function<void()> callback) override {
    return std::make_unique<VirtualAlarm>(this, std::move(callback));
  }
  std::unique_ptr<zorvat::PeriodicTimer> StartPeriodicTimer(
      int64_t interval_ms, std::function<void()> callback) override {
    return std::make_unique<VirtualTimer>(this, interval_ms, std::move(callback));
  }
  std::unique_ptr<zorvat::ThreadSafeSentinel> CreateThreadSafeSentinel() override {
    return nullptr;
  }

  // Runs `event` once at `time` (not before now).
  void post(int64_t time, std::function<void()> event) {
    events_.emplace(std::make_pair(std::max(time, now_), next_sequence_++), std::move(event));
  }
  // Fires everything due up to `end` in time order; the clock ends at `end`.
  void runUntil(int64_t end) {
    while (true) {
      int64_t next = end + 1;
      VirtualAlarm* alarm = nullptr;
      VirtualTimer* timer = nullptr;
      for (VirtualAlarm* a : alarms_) {
        const int64_t deadline = a->deadline().ToMilliseconds();
        if (a->IsSet() && deadline < next) {
          next = deadline;
          alarm = a;
        }
      }
      for (VirtualTimer* t : timers_) {
        if (t->next() < next) {
          next = t->next();
          alarm = nullptr;
          timer = t;
        }
      }
      const bool event_first = !events_.empty() && events_.begin()->first.first <= next &&
                               events_.begin()->first.first <= end;
      if (event_first) {
        auto it = events_.begin();
        now_ = std::max(now_, it->first.first);
        std::function<void()> event = std::move(it->second);
        events_.erase(it);
        event();
        continue;
      }
      if (next > end) break;
      now_ = std::max(now_, next);
      if (alarm != nullptr) {
        alarm->Fire();
      } else if (timer != nullptr) {
        timer->run();
      }
    }
    now_ = std::max(now_, end);
  }
  void runFor(int64_t ms) { runUntil(now_ + ms); }
  // The earliest time an alarm, timer or posted event is due; `none` when
  // nothing is pending.
  int64_t nextDeadline(int64_t none) const {
    int64_t next = none;
    for (VirtualAlarm* a : alarms_) {
      if (a->IsSet()) next = std::min(next, a->deadline().ToMilliseconds());
    }
    for (VirtualTimer* t : timers_) next = std::min(next, t->next());
    if (!events_.empty()) next = std::min(next, events_.begin()->first.first);
    return next;
  }
  // Runs until `done` holds or `limit` ms passed; true when it held.
  bool runUntilCondition(const std::function<bool()>& done, int64_t limit) {
    const int64_t end = now_ + limit;
    while (now_ < end) {
      if (done()) return true;
      runUntil(now_ + 1);
    }
    return done();
  }

 private:
  class VirtualAlarm : public zorvat::Alarm {
   public:
    VirtualAlarm(VirtualClockServices* owner, std::function<void()> callback)
        : Alarm(std::move(callback)), owner_(owner) {
      owner_->alarms_.insert(this);
    }
    ~VirtualAlarm() override { owner_->alarms_.erase(this); }

   protected:
    void SetImpl() override {}
    void CancelImpl() override {}

   private:
    VirtualClockServices* owner_;
  };

  class VirtualTimer : public zorvat::PeriodicTimer {
   public:
    VirtualTimer(VirtualClockServices* owner, int64_t interval, std::function<void()> callback)
        : owner_(owner),
          interval_(interval > 0 ? interval : 1),
          next_(owner->now_ + interval_),
          callback_(std::move(callback)) {
      owner_->timers_.insert(this);
    }
    ~VirtualTimer() override { owner_->timers_.erase(this); }
    int64_t next() const { return next_; }
    void run() {
      next_ += interval_;
      // The callback may destroy this timer; copy it first.
      std::function<void()> callback = callback_;
      callback();
    }

   private:
    VirtualClockServices* owner_;
    int64_t interval_;
    int64_t next_;
    std::function<void()> callback_;
  };

  int64_t now_ = 1000;
  uint64_t next_sequence_ = 0;
  SeededRandom random_;
  std::set<VirtualAlarm*> alarms_;
  std::set<VirtualTimer*> timers_;
  std::map<std::pair<int64_t, uint64_t>, std::function<void()>> events_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_VIRTUAL_CLOCK_SERVICES_H_
