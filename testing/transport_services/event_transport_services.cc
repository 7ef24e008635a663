#include "testing/transport_services/event_transport_services.h"

#include <event2/event.h>
#include <event2/thread.h>

#include <algorithm>
#include <mutex>

#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"

namespace qovix {
namespace testing {
namespace {

class EventSentinel : public zorvat::ThreadSafeSentinel {
 public:
  explicit EventSentinel(event_base* base)
      : event_(event_new(base, -1, 0, &EventSentinel::fire, this)) {}
  // event_free waits for a callback running on the loop thread to end.
  ~EventSentinel() override { event_free(event_); }

  void SetCallback(std::function<void()> callback) override { callback_ = std::move(callback); }
  void Trigger() override { event_active(event_, EV_READ, 0); }

 private:
  static void fire(evutil_socket_t, short, void* self) {
    auto* sentinel = static_cast<EventSentinel*>(self);
    if (sentinel->callback_) sentinel->callback_();
  }

  event* event_;
  std::function<void()> callback_;
};

class EventTimer : public zorvat::PeriodicTimer {
 public:
  EventTimer(event_base* base, int64_t interval_ms, std::function<void()> callback)
      : event_(event_new(base, -1, EV_PERSIST, &EventTimer::fire, this)),
        callback_(std::move(callback)) {
    const timeval interval = {static_cast<time_t>(interval_ms / 1000),
                              static_cast<suseconds_t>(interval_ms % 1000 * 1000)};
    event_add(event_, &interval);
  }
  ~EventTimer() override { event_free(event_); }

 private:
  static void fire(evutil_socket_t, short, void* self) {
    static_cast<EventTimer*>(self)->callback_();
  }

  event* event_;
  std::function<void()> callback_;
};

// A one-shot event per alarm, re-added at each Set.
class EventAlarm : public zorvat::Alarm {
 public:
  EventAlarm(event_base* base, const zorvat::TransportServices* services,
             std::function<void()> callback)
      : Alarm(std::move(callback)),
        services_(services),
        event_(event_new(base, -1, 0, &EventAlarm::fire, this)) {}
  ~EventAlarm() override { event_free(event_); }

 protected:
  void SetImpl() override {
    const int64_t delay = std::max<int64_t>(0, deadline().ToMilliseconds() - services_->NowMs());
    const timeval timeout = {static_cast<time_t>(delay / 1000),
                             static_cast<suseconds_t>(delay % 1000 * 1000)};
    event_add(event_, &timeout);
  }
  void CancelImpl() override { event_del(event_); }

 private:
  static void fire(evutil_socket_t, short, void* self) { static_cast<EventAlarm*>(self)->Fire(); }

  const zorvat::TransportServices* services_;
  event* event_;
};

}  // namespace

EventTransportServices::EventTransportServices(bool with_sentinels)
    : with_sentinels_(with_sentinels) {
  static std::once_flag once;
  std::call_once(once, [] { evthread_use_pthreads(); });
  base_ = event_base_new();
  stop_ = event_new(
      base_, -1, 0,
      [](evutil_socket_t, short, void* base) {
        event_base_loopbreak(static_cast<event_base*>(base));
      },
      base_);
  loop_thread_ = std::thread([this] { event_base_loop(base_, EVLOOP_NO_EXIT_ON_EMPTY); });
}

EventTransportServices::~EventTransportServices() {
  // The loop breaks itself when the stop event runs: a break asked from here
  // before the thread reached its loop would be cleared by the loop's start,
  // and the join would wait for ever; an activation waits for the loop.
  event_active(stop_, EV_READ, 0);
  loop_thread_.join();
  event_free(stop_);
  event_base_free(base_);
}

int64_t EventTransportServices::NowMs() const { return now_ms_.fetch_add(step_ms_); }

zorvat::RandomGenerator* EventTransportServices::GetRandomGenerator() {
  return zorvat::DefaultRandomGenerator();
}

std::unique_ptr<zorvat::Alarm> EventTransportServices::CreateAlarm(std::function<void()> callback) {
  return std::make_unique<EventAlarm>(base_, this, std::move(callback));
}

std::unique_ptr<zorvat::PeriodicTimer> EventTransportServices::StartPeriodicTimer(
    int64_t interval_ms, std::function<void()> callback) {
  return std::make_unique<EventTimer>(base_, interval_ms, std::move(callback));
}

std::unique_ptr<zorvat::ThreadSafeSentinel> EventTransportServices::CreateThreadSafeSentinel() {
  if (!with_sentinels_) return nullptr;
  ++sentinels_created_;
  return std::make_unique<EventSentinel>(base_);
}

}  // namespace testing
}  // namespace qovix
