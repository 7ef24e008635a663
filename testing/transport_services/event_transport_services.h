#ifndef TESTING_TRANSPORT_SERVICES_EVENT_TRANSPORT_SERVICES_H_
#define TESTING_TRANSPORT_SERVICES_EVENT_TRANSPORT_SERVICES_H_

// Transport services for tests: a libevent loop on its own thread plays the
// transport thread. Its sentinels wake that loop from any thread
// (event_active under libevent's pthread locking), so pool results are
// delivered there as in the SDK. The clock is the test's: it starts at 0,
// moves with advance(), and can move by itself on every reading to age jobs.
//
//   EventTransportServices services;
//   CryptoWorkerPool pool(&services, 3, 100, CryptoPolicy());
//   services.setClockStep(200);   // every job is 200 ms old when it runs

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "qovix_universal_transport/zorvat/core/transport_services.h"

struct event;
struct event_base;

namespace qovix {
namespace testing {

class EventTransportServices : public zorvat::TransportServices {
 public:
  // Without sentinels the services model a runtime that has none.
  explicit EventTransportServices(bool with_sentinels = true);
  ~EventTransportServices() override;

  int64_t NowMs() const override;
  zorvat::RandomGenerator* GetRandomGenerator() override;
  std::unique_ptr<zorvat::Alarm> CreateAlarm(std::function<void()> callback) override;
  std::unique_ptr<zorvat::PeriodicTimer> StartPeriodicTimer(
      int64_t interval_ms, std::function<void()> callback) override;
  std::unique_ptr<zorvat::ThreadSafeSentinel> CreateThreadSafeSentinel() override;

  void advance(int64_t ms) { now_ms_ += ms; }
  void setClockStep(int64_t ms) { step_ms_ = ms; }
  // Whether the calling thread is the loop (transport) thread.
  bool onLoopThread() const { return std::this_thread::get_id() == loop_thread_.get_id(); }
  int sentinelsCreated() const { return sentinels_created_; }

 private:
  const bool with_sentinels_;
  event_base* base_;
  // Activated to end the loop.
  event* stop_;
  mutable std::atomic<int64_t> now_ms_{0};
  std::atomic<int64_t> step_ms_{0};
  std::atomic<int> sentinels_created_{0};
  std::thread loop_thread_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_SERVICES_EVENT_TRANSPORT_SERVICES_H_
