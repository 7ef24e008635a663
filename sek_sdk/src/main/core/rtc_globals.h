#ifndef SEK_SDK_SRC_MAIN_CORE_RTC_GLOBALS_H_
#define SEK_SDK_SRC_MAIN_CORE_RTC_GLOBALS_H_

// The objects that exist once per process and outlive any one service: the
// runtime, the media engine manager, the statistics collector, the
// diagnostic service, the report-event listeners, the channel quitter, the
// cache storage and the bridge of the media engine's log. Built by the first
// RtcGlobals::instance() (which also installs the process's DnsParser and
// event bus) and torn down at process exit, after which the runtime goes.
//
//   RtcGlobals& globals = RtcGlobals::instance();
//   globals.initialize();                 // what the service's start does
//   globals.statsCollector()->addConnection(connection);

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class CacheStorage;
class DnsParser;
}  // namespace commons

namespace rtc {

class ChannelQuitter;
class DiagnosticService;
class MediaEngineLogSink;
class MediaEngineManager;
class ReportEventListeners;
class StatsCollector;

// What raiseOpenFileLimit() did.
struct OpenFileLimitChange {
  bool applied = false;  // a new soft limit was set
  int64_t softLimit = 0;
  int result = 0;  // setrlimit's
};

// Raises the process's soft limit of open files to min(hard limit, 4096)
// when it is below 4096; never lowers it. Logs nothing (safe in a forked
// child).
OpenFileLimitChange raiseOpenFileLimit();

// Thread: any reads the members; only the tasks on the major worker replace
// them; readers get a reference that keeps the object they read.
class RtcGlobals {
 public:
  // The process's globals, built on first use (one thread builds, callers
  // meanwhile wait).
  static RtcGlobals& instance();

  // Runs the initialisation on the major worker: a media engine manager
  // when there is none, a new statistics collector and diagnostic service,
  // a channel quitter and a report-event registry when there are none.
  void initialize();
  // Runs the wind-down on the major worker: closes the cache storage,
  // uninitialises and drops the media engine manager, gives back the
  // service's reference on the event bus's object, stops the statistics
  // collector and the diagnostic service (inert ones take their place),
  // stops the DnsParser and drops the channel quitter.
  void uninitialize();
  // The cache storage, opened once per wind-down cycle at the data folder's
  // "qovix_cache.db"; the null storage (logged once) when it cannot be
  // opened or there is no data folder.
  std::shared_ptr<commons::CacheStorage> openCacheStorage();

  // Null until the first initialize().
  std::shared_ptr<MediaEngineManager> mediaEngineManager() const;
  std::shared_ptr<StatsCollector> statsCollector() const;
  std::shared_ptr<DiagnosticService> diagnosticService() const;
  std::shared_ptr<ReportEventListeners> reportEventListeners() const;
  std::shared_ptr<ChannelQuitter> channelQuitter() const;

  // The application's choice whether debug commands from the operator's
  // network may start audio dumps (off by default): kept for the process
  // and handed to every diagnostic service the globals make.
  void enableRemoteDumps(bool enabled) EXCLUDES(mutex_);
  bool remoteDumpsEnabled() const EXCLUDES(mutex_);

  // Routes the media engine's log into the SDK log (verbose and up) and
  // turns its direct output off; once, until detached.
  void attachMediaEngineLogSink();
  void detachMediaEngineLogSink();
  bool mediaEngineLogSinkAttached() const;

  // Makes the storage openCacheStorage() opens; an empty maker restores the
  // one over the Java SqliteWrapper.
  using CacheStorageMaker = std::function<std::shared_ptr<commons::CacheStorage>()>;
  static void setCacheStorageMaker(CacheStorageMaker maker);

 private:
  RtcGlobals();
  ~RtcGlobals();
  RtcGlobals(const RtcGlobals&) = delete;
  RtcGlobals& operator=(const RtcGlobals&) = delete;

  std::shared_ptr<commons::CacheStorage> cacheStorage() const EXCLUDES(mutex_);
  int initializeTask() EXCLUDES(mutex_);
  int uninitializeTask() EXCLUDES(mutex_);
  void openCacheStorageTask() EXCLUDES(mutex_);

  mutable commons::Mutex mutex_;
  std::shared_ptr<MediaEngineManager> media_engine_manager_ GUARDED_BY(mutex_);
  std::shared_ptr<StatsCollector> stats_collector_ GUARDED_BY(mutex_);
  std::shared_ptr<DiagnosticService> diagnostic_service_ GUARDED_BY(mutex_);
  std::shared_ptr<ReportEventListeners> report_event_listeners_ GUARDED_BY(mutex_);
  std::shared_ptr<ChannelQuitter> channel_quitter_ GUARDED_BY(mutex_);
  std::shared_ptr<commons::CacheStorage> cache_storage_ GUARDED_BY(mutex_);
  std::unique_ptr<MediaEngineLogSink> media_engine_log_sink_ GUARDED_BY(mutex_);
  bool log_sink_attached_ GUARDED_BY(mutex_) = false;
  bool remote_dumps_enabled_ GUARDED_BY(mutex_) = false;
};

// The process's DnsParser, installed by the globals when they are built
// (null before).
std::shared_ptr<commons::DnsParser> processDnsParser();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_RTC_GLOBALS_H_
