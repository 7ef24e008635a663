#include "qovix_universal_transport/zorvat/worker/worker_transport_services.h"

#include <algorithm>
#include <utility>

#include "qovix_universal_transport/zorvat/core/security/key_exchange.h"
#include "qovix_universal_transport/zorvat/core/transport_log.h"
#include "qovix_universal_transport/zorvat/worker/worker_alarm.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace zorvat {
namespace {

// Stops its worker timer when released.
class WorkerPeriodicTimer : public PeriodicTimer {
 public:
  explicit WorkerPeriodicTimer(commons::IoTimerPtr timer) : timer_(std::move(timer)) {}

 private:
  commons::IoTimerPtr timer_;
};

}  // namespace

WorkerTransportServices::WorkerTransportServices(commons::BaseWorker* worker,
                                                 commons::TickSource tick)
    : worker_(worker), tick_(commons::tickSourceOr(std::move(tick))) {}

int64_t WorkerTransportServices::NowMs() const { return static_cast<int64_t>(tick_()); }

RandomGenerator* WorkerTransportServices::GetRandomGenerator() { return DefaultRandomGenerator(); }

std::unique_ptr<Alarm> WorkerTransportServices::CreateAlarm(std::function<void()> callback) {
  return std::make_unique<WorkerAlarm>(worker_ != nullptr ? worker_->ioEngine() : nullptr,
                                       std::move(callback), tick_);
}

std::unique_ptr<PeriodicTimer> WorkerTransportServices::StartPeriodicTimer(
    int64_t interval_ms, std::function<void()> callback) {
  if (worker_ == nullptr || !callback) return nullptr;
  // A repeating worker timer is armed at once.
  commons::IoTimerPtr timer = worker_->createTimer(
      std::move(callback), static_cast<uint64_t>(std::max<int64_t>(interval_ms, 1)), true);
  if (timer == nullptr) return nullptr;
  return std::make_unique<WorkerPeriodicTimer>(std::move(timer));
}

void TransportScheduler::Schedule(int64_t interval_ms, std::function<void()> callback) {
  timer_.reset();
  timer_ = services_->StartPeriodicTimer(interval_ms, std::move(callback));
}

SessionBuilder* CreateSessionBuilder(commons::BaseWorker* worker,
                                     std::unique_ptr<UdpPacketWriter>* writer,
                                     uint32_t client_number, void* client_data,
                                     const ZorvatConnectionOptions& options) {
  (void)worker;
  (void)writer;
  (void)client_number;
  (void)client_data;
  (void)options;
  ZORVAT_LOG(kTransportLogWarning) << "transport sessions are not available in this build";
  return nullptr;
}

std::string EdgeHostName(const std::string& ipv4_text, const std::string& suffix) {
  std::string name = ipv4_text;
  std::replace(name.begin(), name.end(), '.', '-');
  return name + suffix;
}

}  // namespace zorvat
}  // namespace qovix
