#ifndef SEK_SDK_SRC_FACILITIES_TOOLS_GLOBAL_ERROR_RELAY_H_
#define SEK_SDK_SRC_FACILITIES_TOOLS_GLOBAL_ERROR_RELAY_H_

// Diagnostics tools: the global error relay (this header), video encoder
// parameter checks (video_parameters.h), video frame conversions
// (video_frame_conversions.h), the audio frame pool and statistics
// (audio_tools.h), timing statistics (timing_stats.h), the delayed buffer queue
// (delayed_buffer_queue.h), crash records and their bookkeeping
// (crash_records.h, crash_bookkeeping.h), the crash dumper with its minidump
// writer and sources (crash_dumper.h, minidump_writer.h, minidump_sources.h)
// and thread and system dumps (system_dumps.h).
//
// Hands the process's global errors (event kind 4 of the event bus) to every
// live RTC connection, and keeps the last three so that a connection made
// later hears of them when it registers.
//
//   std::shared_ptr<GlobalErrorRelay> relay = GlobalErrorRelay::instance();
//   subscribeGlobalErrorRelay(bus, relay, nullptr);
//   relay->addConnection(this);     // at the connection's initialisation
//   relay->removeConnection(this);  // at its release

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/event_bus/global_errors.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace util {

// The event bus's kind of global errors, its payload and the bus's side.
constexpr int kGlobalErrorEventKind = commons::kEventGlobalError;
using commons::GlobalErrorEvent;
using commons::GlobalErrorHandler;
using commons::GlobalErrorSubscriptions;

// A connection's error notification; it must not register or register again
// with the relay from inside the call (removing is allowed).
// Thread: the relay's event worker calls it, or the registering thread for
// the stored events.
class GlobalErrorConnection {
 public:
  virtual void onGlobalError(int32_t code, const std::string& message) = 0;

 protected:
  virtual ~GlobalErrorConnection() = default;
};

// One per process, shared by the service and the connections.
// Thread: any.
class GlobalErrorRelay : public GlobalErrorHandler,
                         public std::enable_shared_from_this<GlobalErrorRelay> {
 public:
  static constexpr int kStoredEvents = 3;

  // The process's relay, made when none is alive; the last release of it
  // destroys it.
  static std::shared_ptr<GlobalErrorRelay> instance();
  static std::shared_ptr<GlobalErrorRelay> create();

  // Stores the event and tells every registered connection once.
  void onGlobalError(const GlobalErrorEvent& event) override;

  // Registers `connection` (null is ignored; a second registration of the
  // same connection changes nothing) and tells it the stored events, oldest
  // first, before any later event.
  void addConnection(GlobalErrorConnection* connection);
  // Registers `connection` like addConnection() but calls nothing: answers
  // a copy of the stored events, oldest first, taken under the lock that
  // registers it, for the caller to deliver with no lock of the relay held
  // (so the connection may register others meanwhile). Empty for null or a
  // connection already registered. An event arriving while the caller
  // delivers the copy may reach the connection first.
  std::vector<GlobalErrorEvent> registerConnection(GlobalErrorConnection* connection);
  // Once this returns the connection is not told anything again (a call to
  // it on another thread is waited for). An unregistered one is ignored.
  void removeConnection(GlobalErrorConnection* connection);

  // The stored events, oldest first.
  std::vector<GlobalErrorEvent> storedEvents() const;

 private:
  GlobalErrorRelay();
  std::vector<GlobalErrorEvent> storedEventsLocked() const REQUIRES(mutex_);

  // Orders deliveries: a new connection's stored events come before any
  // later event. Never taken by removeConnection(), so a connection may
  // remove itself from inside its notification.
  commons::Mutex delivery_mutex_;
  // Guards the ring below; never held while a connection is called.
  mutable commons::Mutex mutex_;
  GlobalErrorEvent events_[kStoredEvents] GUARDED_BY(mutex_);
  int stored_ GUARDED_BY(mutex_) = 0;
  int newest_ GUARDED_BY(mutex_) = -1;
  // The registered connections, ordered by address.
  std::set<GlobalErrorConnection*> registered_ GUARDED_BY(mutex_);
  // The same connections, notified from a snapshot outside every lock; a
  // removal waits for a call running on another thread.
  const std::shared_ptr<commons::ObserverManager<GlobalErrorConnection>> connections_;
};

// Subscribes `relay` to the global errors of `bus` once (a relay already
// subscribed is left as it is). Its events run on `worker`, else on the
// calling thread's worker, else on the pool's "DefaultEventNotifierWorker".
// 0 subscribed or already subscribed; -2 null bus or relay; -7 no worker can
// be had (the runtime is not running).
int subscribeGlobalErrorRelay(GlobalErrorSubscriptions* bus,
                              const std::shared_ptr<GlobalErrorRelay>& relay,
                              std::shared_ptr<commons::BaseWorker> worker);

}  // namespace util
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_TOOLS_GLOBAL_ERROR_RELAY_H_
