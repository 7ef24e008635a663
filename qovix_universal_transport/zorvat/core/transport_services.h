#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_SERVICES_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_SERVICES_H_

// The universal transport's core (zorvat), a QUIC-like transport over UDP that
// does no I/O of its own and takes its time through these services. Value types
// and codecs (data_reader.h, data_writer.h, packet_number.h, ref_buffer.h),
// frames and packets (frames.h, transport_packet.h, handshake_packet.h with the
// erasure-coded handshake data of reed_solomon_shards.h), acknowledgement and
// loss bookkeeping (received_packet_manager.h, sent_packet_map.h,
// loss_detector.h), congestion feedback (cc_feedback.h), the send path
// (packet_sender.h, packet_collector.h, padding_sender.h, mtu_discoverer.h,
// packet_trace_log.h), statistics (connection_stats.h) and alarms (alarm.h).
// Security is in security/, congestion control in cc_algorithm/, streams in
// stream/, the connection and its handshakes in connection/, the session in
// session/; the SDK runs it on a worker through zorvat/worker/.
// Thread: the transport's thread (on the SDK, the worker that drives it);
// nothing is locked.
//
// What the transport needs of the runtime that drives it: a millisecond
// clock, a random source, alarms, periodic timers, and - when the runtime can wake
// its transport thread from another thread - thread-safe sentinels. The SDK
// binds it to one worker; tests use fakes.
//
//   std::unique_ptr<ThreadSafeSentinel> sentinel = services->CreateThreadSafeSentinel();
//   if (sentinel == nullptr) { /* run everything inline */ }
//   sentinel->SetCallback([this] { DeliverResults(); });  // before any Trigger
//   sentinel->Trigger();    // any thread; the callback runs later on the transport thread

#include <cstdint>
#include <functional>
#include <memory>

#include "qovix_universal_transport/zorvat/core/alarm.h"

namespace qovix {
namespace zorvat {

class RandomGenerator;

// Implemented by services whose users run on several threads (the
// transport server's); the SDK's services run everything on one worker and
// offer none.
// Thread: any calls Trigger; the callback runs on the transport's thread.
class ThreadSafeSentinel {
 public:
  virtual ~ThreadSafeSentinel() = default;
  // Set once by the owner right after creation.
  virtual void SetCallback(std::function<void()> callback) = 0;
  // Any thread: makes the callback run on the transport thread (several
  // triggers may fold into one run).
  virtual void Trigger() = 0;
};

// Runs its callback every interval until destroyed.
// Thread: the transport's thread.
class PeriodicTimer {
 public:
  virtual ~PeriodicTimer() = default;
};

class TransportServices {
 public:
  virtual ~TransportServices() = default;
  // Monotonic milliseconds.
  virtual int64_t NowMs() const = 0;
  virtual RandomGenerator* GetRandomGenerator() = 0;
  // A new alarm, not set, that runs `callback` on the transport thread when
  // it fires; its deadlines are readings of NowMs.
  virtual std::unique_ptr<Alarm> CreateAlarm(std::function<void()> callback) = 0;
  virtual std::unique_ptr<PeriodicTimer> StartPeriodicTimer(int64_t interval_ms,
                                                            std::function<void()> callback) = 0;
  // Null when the runtime cannot wake the transport thread from elsewhere.
  virtual std::unique_ptr<ThreadSafeSentinel> CreateThreadSafeSentinel() = 0;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_TRANSPORT_SERVICES_H_
