#include "sek_sdk/src/main/core/diagnostic_stats_bridge.h"

#include <utility>

#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_call_sections.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk_private/src/call_engine/call_stats_record.h"

namespace qovix {
namespace rtc {

// Hands a diagnostic command's result to one reporter observer, in the
// reporter's order of arguments.
class DiagnosticStatsBridge::Relay : public IDiagnosticObserver {
 public:
  explicit Relay(IAudioFrameDumpObserver* observer) : observer_(observer) {}
  void onDiagnosticCommandResult(const std::string& channel_id, const std::string& user_id,
                                 const std::string& uuid, const std::string& location,
                                 const std::vector<std::string>& files) override {
    observer_->OnAudioFrameDumped(channel_id.c_str(), user_id.c_str(), location, uuid, files);
  }

 private:
  IAudioFrameDumpObserver* const observer_;
};

DiagnosticStatsBridge::DiagnosticStatsBridge(ServiceOf service_of, CollectorOf collector_of)
    : service_of_(std::move(service_of)), collector_of_(std::move(collector_of)) {}

DiagnosticStatsBridge::~DiagnosticStatsBridge() {
  std::map<IAudioFrameDumpObserver*, Registration> left;
  {
    commons::MutexLock lock(&mutex_);
    left.swap(relays_);
  }
  for (auto& entry : left) {
    if (std::shared_ptr<DiagnosticService> service = entry.second.service.lock()) {
      // Only a null relay is refused, and a relay is never null.
      static_cast<void>(service->unregisterObserver(entry.second.relay.get()));
    }
  }
}

void DiagnosticStatsBridge::addCallSections(StatsDumpSnapshot* snapshot) {
  std::shared_ptr<StatsCollector> collector = collector_of_ ? collector_of_() : nullptr;
  // Only the live collector has categories; the inert one of a process
  // winding down has nothing to show.
  if (auto* live = dynamic_cast<StatsCollectorImpl*>(collector.get())) {
    addStatsDumpCallSections(live->categories(), snapshot);
  }
}

std::vector<IStatsServiceDiagnostics::Connection> DiagnosticStatsBridge::connections() {
  std::vector<Connection> out;
  std::shared_ptr<DiagnosticService> service = service_of_ ? service_of_() : nullptr;
  std::unique_ptr<ConnectionInfoList> list = service ? service->getConnections() : nullptr;
  if (!list) return out;
  while (list->hasNext()) {
    list->moveNext();
    const TConnectionInfo info = list->current();
    out.push_back({info.channelId, info.localUserId});
  }
  return out;
}

int DiagnosticStatsBridge::registerAudioDumpObserver(IAudioFrameDumpObserver* observer) {
  if (observer == nullptr) return errorResult(kErrInvalidArgument);
  std::shared_ptr<DiagnosticService> service = service_of_ ? service_of_() : nullptr;
  if (!service) return errorResult(kErrNotInitialized);
  auto relay = std::make_unique<Relay>(observer);
  {
    commons::MutexLock lock(&mutex_);
    if (relays_.count(observer) != 0) return errorResult(kErrInvalidState);
  }
  // Registered outside our lock: the service calls its observers under none
  // of ours, and may call back from another thread at once.
  const Status result = service->registerObserver(relay.get());
  if (!result.isOk()) return result.result();
  commons::MutexLock lock(&mutex_);
  relays_[observer] = Registration{std::move(relay), service};
  return 0;
}

int DiagnosticStatsBridge::unregisterAudioDumpObserver(IAudioFrameDumpObserver* observer) {
  Registration registration;
  {
    commons::MutexLock lock(&mutex_);
    auto found = relays_.find(observer);
    if (found == relays_.end()) {
      return errorResult(observer == nullptr ? kErrInvalidArgument : kErrInvalidState);
    }
    registration = std::move(found->second);
    relays_.erase(found);
  }
  if (std::shared_ptr<DiagnosticService> service = registration.service.lock()) {
    static_cast<void>(service->unregisterObserver(registration.relay.get()));
  }
  return 0;
}

int DiagnosticStatsBridge::startAudioFrameDump(const std::string& channel_id,
                                               const std::string& user_id,
                                               const std::string& location, const std::string& uuid,
                                               const std::string& extra, int64_t duration_ms,
                                               bool auto_upload) {
  (void)extra;
  std::shared_ptr<DiagnosticService> service = service_of_ ? service_of_() : nullptr;
  if (!service) return errorResult(kErrNotInitialized);
  return service
      ->startAudioFrameDump(channel_id.c_str(), user_id.c_str(), location.c_str(), uuid.c_str(), "",
                            duration_ms, auto_upload)
      .result();
}

ConnectionStatsRecord readConnectionStats(IRtcConnection* connection) {
  ConnectionStatsRecord record;
  if (connection == nullptr) return record;
  const CallStatsRecord stats = connection->getLastCallStats();
  record.connectionId = static_cast<int64_t>(connection->getConnId());
  // The rates in the order of the call statistics record: received before
  // sent for audio and video.
  record.counters = {stats.duration,        stats.txBytes,         stats.rxBytes,
                     stats.txKBitRate,      stats.rxKBitRate,      stats.rxAudioKBitRate,
                     stats.txAudioKBitRate, stats.rxVideoKBitRate, stats.txVideoKBitRate,
                     stats.lastmileDelay,   stats.userCount,       0};
  record.values = {stats.joinToConnectedMs, stats.joinToFirstAudioMs,
                   stats.joinToFirstVideoPacketMs, stats.joinToFirstCleanVideoPacketMs, 0};
  return record;
}

}  // namespace rtc
}  // namespace qovix
