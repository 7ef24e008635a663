#ifndef SEK_SDK_SRC_MAIN_CORE_DIAGNOSTIC_STATS_BRIDGE_H_
#define SEK_SDK_SRC_MAIN_CORE_DIAGNOSTIC_STATS_BRIDGE_H_

// Lets the statistics-service reporter reach the process's diagnostic
// service: its connection list, its audio dumps and their results. The
// service is looked up at each call, since every initialisation of the
// globals makes a new one (and their wind-down puts the inert one back).
//
//   setStatsServiceDiagnostics(std::make_shared<DiagnosticStatsBridge>(
//       [] { return RtcGlobals::instance().diagnosticService(); }));

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_reporter_dolvin.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// Thread: any; members behind mutex_ are locked.
class DiagnosticStatsBridge : public IStatsServiceDiagnostics {
 public:
  using ServiceOf = std::function<std::shared_ptr<DiagnosticService>()>;
  // The process's statistics collector, whose last pass gives the dump's
  // call sections; empty: none.
  using CollectorOf = std::function<std::shared_ptr<StatsCollector>()>;
  explicit DiagnosticStatsBridge(ServiceOf service_of, CollectorOf collector_of = nullptr);
  ~DiagnosticStatsBridge() override;
  DiagnosticStatsBridge(const DiagnosticStatsBridge&) = delete;
  DiagnosticStatsBridge& operator=(const DiagnosticStatsBridge&) = delete;

  std::vector<Connection> connections() override;
  // -2 for a null observer, -8 when it is registered already (or, for
  // removal, not registered).
  int registerAudioDumpObserver(IAudioFrameDumpObserver* observer) override;
  int unregisterAudioDumpObserver(IAudioFrameDumpObserver* observer) override;
  // The tool's extra text is not a password: the dump goes out with none.
  int startAudioFrameDump(const std::string& channel_id, const std::string& user_id,
                          const std::string& location, const std::string& uuid,
                          const std::string& extra, int64_t duration_ms, bool auto_upload) override;
  // From the live collector's categories; nothing for another collector.
  void addCallSections(StatsDumpSnapshot* snapshot) override;

 private:
  class Relay;
  ServiceOf service_of_;
  CollectorOf collector_of_;
  commons::Mutex mutex_;
  // Each reporter observer with the diagnostic observer that relays to it
  // and the service it was registered with.
  struct Registration {
    std::unique_ptr<Relay> relay;
    std::weak_ptr<DiagnosticService> service;
  };
  std::map<IAudioFrameDumpObserver*, Registration> relays_ GUARDED_BY(mutex_);
};

// The statistics collector's reading of a connection (its Connection_
// object in the dump): its id and its last call statistics. On the major
// worker, as the collector's pass runs.
ConnectionStatsRecord readConnectionStats(IRtcConnection* connection);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_DIAGNOSTIC_STATS_BRIDGE_H_
