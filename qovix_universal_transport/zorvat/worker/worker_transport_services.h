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

#include "qovix_universal_transport/zorvat/core/connection/dangling_connection.h"
#include "qovix_universal_transport/zorvat/core/connection_options.h"
#include "qovix_universal_transport/zorvat/core/session/session_builder.h"
#include "qovix_universal_transport/zorvat/core/stream/stream_factory.h"
#include "qovix_universal_transport/zorvat/core/transport_services.h"
#include "sek_sdk/src/utils/system/tick_source.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace zorvat {

class UdpPacketWriter;

// Thread: its worker owns it.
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
  // Null for the monotonic clock itself: read directly, as the transport
  // reads it several times per packet.
  commons::TickSource tick_;
};

// Holds at most one periodic timer of the services; scheduling again
// replaces it.
// Thread: the services' worker.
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

// Creates the services over `worker` and the session builder that owns
// them and the writer (taken out of `*writer`: it is left empty). The
// builder hands the writer's datagrams to its dispatcher; `factory` makes
// the sessions' streams and must outlive the builder. Null, with the writer
// left to the caller, when the worker or the writer is missing. The caller
// destroys the builder with DestroyOrDefer.
SessionBuilder* CreateSessionBuilder(commons::BaseWorker* worker,
                                     std::unique_ptr<UdpPacketWriter>* writer,
                                     const StreamFactory* factory, SessionBuilderVisitor* visitor,
                                     const ZorvatConnectionOptions& options,
                                     const HandshakeSecurity& security = HandshakeSecurity());

// The host name of an IPv4 edge peer: the address text with every dot
// replaced by '-', followed by the operator's edge domain suffix.
std::string EdgeHostName(const std::string& ipv4_text, const std::string& suffix);

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_WORKER_WORKER_TRANSPORT_SERVICES_H_
