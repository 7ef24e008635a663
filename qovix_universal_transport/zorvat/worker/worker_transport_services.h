#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_WORKER_TRANSPORT_SERVICES_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_WORKER_TRANSPORT_SERVICES_H_

// The transport's services on one SDK worker: the monotonic tick as clock,
// BoringSSL's random bytes, alarms and periodic timers on the worker's
// network engine. A session and everything it makes run on that worker, so
// no sentinel is offered: results are delivered inline.
//
//   WorkerTransportServices services(worker);
//   TransportScheduler stats_tick(&services);
//   stats_tick.Schedule(500, [this] { UpdateStatistics(); });
//
// Also here: the creation of a session builder around a writer and the
// host name of an IPv4 edge peer.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qovix_universal_transport/zorvat/core/connection_options.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace zorvat {

class UdpPacketWriter;

// Used on its worker's thread.
class WorkerTransportServices : public TransportServices {
 public:
  // `tick` reads the monotonic clock (tickMs when empty).
  explicit WorkerTransportServices(commons::BaseWorker* worker, commons::TickSource tick = nullptr);

  int64_t NowMs() const override;
  RandomGenerator* GetRandomGenerator() override;
  std::unique_ptr<Alarm> CreateAlarm(std::function<void()> callback) override;
  // Null when the worker has no engine.
  std::unique_ptr<PeriodicTimer> StartPeriodicTimer(int64_t interval_ms,
                                                    std::function<void()> callback) override;
  // Always null: everything runs on the one worker.
  std::unique_ptr<ThreadSafeSentinel> CreateThreadSafeSentinel() override { return nullptr; }

  commons::BaseWorker* worker() const { return worker_; }

 private:
  commons::BaseWorker* worker_;
  commons::TickSource tick_;
};

// Holds at most one periodic timer of the services; scheduling again
// replaces it. Used on the services' thread.
class TransportScheduler {
 public:
  explicit TransportScheduler(TransportServices* services) : services_(services) {}

  bool IsIdle() const { return timer_ == nullptr; }
  void Cancel() { timer_.reset(); }
  // Stops the timer held before, then starts one every `interval_ms`.
  void Schedule(int64_t interval_ms, std::function<void()> callback);

 private:
  TransportServices* services_;
  std::unique_ptr<PeriodicTimer> timer_;
};

// The session builder of the transport's connection layer.
class SessionBuilder;

// Creates the services over `worker` and the session builder that owns
// them and the writer. The connection layer is not part of this build yet:
// the answer is null (with one log line) and the writer stays with the
// caller.
SessionBuilder* CreateSessionBuilder(commons::BaseWorker* worker,
                                     std::unique_ptr<UdpPacketWriter>* writer,
                                     uint32_t client_number, void* client_data,
                                     const ZorvatConnectionOptions& options);

// The host name of an IPv4 edge peer: the address text with every dot
// replaced by '-', followed by the operator's edge domain suffix.
std::string EdgeHostName(const std::string& ipv4_text, const std::string& suffix);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_WORKER_TRANSPORT_SERVICES_H_
