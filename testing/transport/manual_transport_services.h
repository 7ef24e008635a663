#ifndef TESTING_TRANSPORT_MANUAL_TRANSPORT_SERVICES_H_
#define TESTING_TRANSPORT_MANUAL_TRANSPORT_SERVICES_H_

// Transport services whose clock and alarms the test drives by hand, on the
// test's own thread: `now_ms` is the clock, every alarm created is listed,
// and a test fires an alarm when it says so.
//
//   ManualTransportServices services;
//   ReceivedPacketManager manager(&services, &visitor, false, 25);
//   services.now_ms = 40;
//   services.alarms[0]->Fire();

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "qovix_universal_transport/zorvat/core/transport_services.h"

namespace qovix {
namespace testing {

class ManualAlarm : public zorvat::Alarm {
 public:
  explicit ManualAlarm(std::function<void()> callback) : Alarm(std::move(callback)) {}
  // How often the deadline was (re)armed.
  int arm_count = 0;

 protected:
  void SetImpl() override { ++arm_count; }
  void CancelImpl() override {}
};

class ManualTransportServices : public zorvat::TransportServices {
 public:
  int64_t NowMs() const override { return now_ms; }
  zorvat::RandomGenerator* GetRandomGenerator() override { return nullptr; }
  std::unique_ptr<zorvat::Alarm> CreateAlarm(std::function<void()> callback) override {
    auto alarm = std::make_unique<ManualAlarm>(std::move(callback));
    alarms.push_back(alarm.get());
    return alarm;
  }
  std::unique_ptr<zorvat::PeriodicTimer> StartPeriodicTimer(int64_t,
                                                            std::function<void()>) override {
    return nullptr;
  }
  std::unique_ptr<zorvat::ThreadSafeSentinel> CreateThreadSafeSentinel() override {
    return nullptr;
  }

  int64_t now_ms = 1000;
  // Owned by whoever asked for them; valid while they live.
  std::vector<ManualAlarm*> alarms;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_MANUAL_TRANSPORT_SERVICES_H_
