#include "sek_sdk/src/main/core/rtc_globals.h"

#include <sys/resource.h>

#include <algorithm>
#include <utility>

#include "media_engine2/webrtc/rtc_base/logging.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/base/media_engine_log_sink.h"
#include "sek_sdk/src/engine_adapter/base/media_engine_manager.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/miscellaneous/channel_quiter.h"
#include "sek_sdk/src/facilities/stats_events/reporter/process_report_sinks.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/main/core/diagnostic_stats_bridge.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/object/maker_slot.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

namespace {

constexpr rlim_t kWantedOpenFiles = 4096;
constexpr char kCacheFileName[] = "qovix_cache.db";

commons::Mutex g_dns_mutex;
std::shared_ptr<commons::DnsParser> g_dns_parser GUARDED_BY(g_dns_mutex);

void setProcessDnsParser(std::shared_ptr<commons::DnsParser> parser) {
  std::shared_ptr<commons::DnsParser> previous;
  commons::MutexLock lock(&g_dns_mutex);
  previous = std::exchange(g_dns_parser, std::move(parser));
}

commons::MakerSlot<std::shared_ptr<commons::CacheStorage>()>& cacheStorageMakers() {
  static commons::MakerSlot<std::shared_ptr<commons::CacheStorage>()> slot(
      &commons::createCacheStorage);
  return slot;
}

using commons::majorWorker;

// Runs `task` on the major worker and waits for it (inline when already
// there); runs it here when the runtime has no major worker.
void onMajorWorker(const commons::Location& location, const std::function<int()>& task) {
  std::shared_ptr<commons::BaseWorker> major = majorWorker();
  if (major && major->isValid()) {
    major->syncCall(location, task);
  } else {
    task();
  }
}

}  // namespace

OpenFileLimitChange raiseOpenFileLimit() {
  OpenFileLimitChange change;
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return change;
  change.softLimit = static_cast<int64_t>(limit.rlim_cur);
  if (limit.rlim_cur >= kWantedOpenFiles) return change;
  rlim_t wanted = std::min(limit.rlim_max, kWantedOpenFiles);
  if (wanted <= limit.rlim_cur) return change;
  limit.rlim_cur = wanted;
  change.applied = true;
  change.softLimit = static_cast<int64_t>(wanted);
  change.result = setrlimit(RLIMIT_NOFILE, &limit);
  return change;
}

RtcGlobals& RtcGlobals::instance() {
  static RtcGlobals globals;
  return globals;
}

RtcGlobals::RtcGlobals() {
  bool logger_existed = commons::getLogger() != nullptr;
  OpenFileLimitChange change = raiseOpenFileLimit();
  if (change.applied && logger_existed) {
    commons::log(commons::kLogInfo, "Trying to increase max fd number into %lld, ret = %d",
                 static_cast<long long>(change.softLimit), change.result);
  }
  // The first user of the runtime registers its exit handler now, before
  // this object's destructor is registered, so that the destructor runs
  // first and the runtime it relies on goes after it.
  commons::initUtilities();
  setProcessDnsParser(commons::DnsParser::create());
  commons::setProcessEventBus(std::make_shared<commons::EventBus>());
  media_engine_log_sink_ = std::make_unique<MediaEngineLogSink>();
  // The streaming kit's reporter, below this layer, reaches the collector
  // and the listeners through this view.
  setProcessReportSinks(
      {[this] { return statsCollector(); }, [this] { return reportEventListeners(); }});
}

RtcGlobals::~RtcGlobals() {
  setProcessReportSinks(ProcessReportSinks());
  uninitialize();
  // The engine must not keep a sink that is going away.
  detachMediaEngineLogSink();
  media_engine_log_sink_.reset();
  setProcessDnsParser(nullptr);
  commons::uninitUtilities();
  if (std::shared_ptr<platform::ContextProvider> provider = platform::contextProvider()) {
    provider->releaseVmContext();
  }
}

void RtcGlobals::initialize() {
  onMajorWorker(QOVIX_FROM_HERE, [this] { return initializeTask(); });
}

void RtcGlobals::uninitialize() {
  onMajorWorker(QOVIX_FROM_HERE, [this] { return uninitializeTask(); });
}

int RtcGlobals::initializeTask() {
  // Made outside the lock: makers are other components' code.
  bool need_manager;
  bool need_quitter;
  bool need_listeners;
  {
    commons::MutexLock lock(&mutex_);
    need_manager = !media_engine_manager_;
    need_quitter = !channel_quitter_;
    need_listeners = !report_event_listeners_;
  }
  std::shared_ptr<MediaEngineManager> manager = need_manager ? makeMediaEngineManager() : nullptr;
  // The statistics-service reporter reaches whichever diagnostic service
  // the globals hold when it asks.
  setStatsServiceDiagnostics(std::make_shared<DiagnosticStatsBridge>(
      [] { return RtcGlobals::instance().diagnosticService(); },
      [] { return RtcGlobals::instance().statsCollector(); }));
  std::shared_ptr<StatsCollector> collector = makeStatsCollector();
  std::shared_ptr<DiagnosticService> diagnostics = makeDiagnosticService();
  std::shared_ptr<ChannelQuitter> quitter = need_quitter ? makeChannelQuitter() : nullptr;
  auto listeners = need_listeners ? std::make_shared<ReportEventListeners>() : nullptr;
  // Swapped in: the replaced objects go with the locals, after the lock.
  commons::MutexLock lock(&mutex_);
  if (manager) std::swap(media_engine_manager_, manager);
  std::swap(stats_collector_, collector);
  // Under the lock, so that a switch of the application's meanwhile is not
  // lost with the service it reached.
  if (diagnostics) diagnostics->enableRemoteDumps(remote_dumps_enabled_);
  std::swap(diagnostic_service_, diagnostics);
  if (quitter) std::swap(channel_quitter_, quitter);
  if (listeners) std::swap(report_event_listeners_, listeners);
  return 0;
}

int RtcGlobals::uninitializeTask() {
  std::shared_ptr<commons::CacheStorage> storage;
  std::shared_ptr<MediaEngineManager> manager;
  std::shared_ptr<StatsCollector> collector;
  std::shared_ptr<DiagnosticService> diagnostics;
  std::shared_ptr<ChannelQuitter> quitter;
  {
    commons::MutexLock lock(&mutex_);
    storage = std::move(cache_storage_);
    manager = media_engine_manager_;
    collector = std::exchange(stats_collector_, std::make_shared<InertStatsCollector>());
    diagnostics = std::exchange(diagnostic_service_, std::make_shared<InertDiagnosticService>());
  }
  if (storage) storage->close();
  if (manager) manager->uninitialize();
  if (std::shared_ptr<commons::EventBus> bus = commons::processEventBus()) {
    bus->releaseRetainedAttachment();
  }
  if (collector) collector->stop();
  if (diagnostics) diagnostics->stop();
  if (std::shared_ptr<commons::DnsParser> parser = processDnsParser()) parser->clear();
  {
    commons::MutexLock lock(&mutex_);
    media_engine_manager_.reset();
    quitter = std::move(channel_quitter_);
  }
  return 0;
}

std::shared_ptr<commons::CacheStorage> RtcGlobals::openCacheStorage() {
  if (std::shared_ptr<commons::CacheStorage> storage = cacheStorage()) return storage;
  onMajorWorker(QOVIX_FROM_HERE, [this] {
    openCacheStorageTask();
    return 0;
  });
  return cacheStorage();
}

void RtcGlobals::openCacheStorageTask() {
  if (cacheStorage()) return;
  std::string folder = platform::contextFacts().dataDir;
  std::shared_ptr<commons::CacheStorage> storage = cacheStorageMakers().make();
  // No data folder means no database: a bare file name would land in the
  // process's working folder.
  std::string path = folder.empty() ? std::string() : commons::joinPath(folder, kCacheFileName);
  if (!storage || path.empty() || !storage->open(path)) {
    commons::log(commons::kLogError, "open cache storage failed at path:%s", path.c_str());
    storage = commons::createNullCacheStorage();
  }
  commons::MutexLock lock(&mutex_);
  cache_storage_ = std::move(storage);
}

std::shared_ptr<commons::CacheStorage> RtcGlobals::cacheStorage() const {
  commons::MutexLock lock(&mutex_);
  return cache_storage_;
}

std::shared_ptr<MediaEngineManager> RtcGlobals::mediaEngineManager() const {
  commons::MutexLock lock(&mutex_);
  return media_engine_manager_;
}

std::shared_ptr<StatsCollector> RtcGlobals::statsCollector() const {
  commons::MutexLock lock(&mutex_);
  return stats_collector_;
}

std::shared_ptr<DiagnosticService> RtcGlobals::diagnosticService() const {
  commons::MutexLock lock(&mutex_);
  return diagnostic_service_;
}

void RtcGlobals::enableRemoteDumps(bool enabled) {
  // The service's switch takes only its own lock.
  commons::MutexLock lock(&mutex_);
  remote_dumps_enabled_ = enabled;
  if (diagnostic_service_) diagnostic_service_->enableRemoteDumps(enabled);
}

bool RtcGlobals::remoteDumpsEnabled() const {
  commons::MutexLock lock(&mutex_);
  return remote_dumps_enabled_;
}

std::shared_ptr<ReportEventListeners> RtcGlobals::reportEventListeners() const {
  commons::MutexLock lock(&mutex_);
  return report_event_listeners_;
}

std::shared_ptr<ChannelQuitter> RtcGlobals::channelQuitter() const {
  commons::MutexLock lock(&mutex_);
  return channel_quitter_;
}

void RtcGlobals::attachMediaEngineLogSink() {
  commons::MutexLock lock(&mutex_);
  if (log_sink_attached_ || !media_engine_log_sink_) return;
  log_sink_attached_ = true;
  ::rtc::SetDebugOutputSeverity(::rtc::LS_NONE);
  ::rtc::AddLogSink(media_engine_log_sink_.get(), ::rtc::LS_VERBOSE);
}

void RtcGlobals::detachMediaEngineLogSink() {
  commons::MutexLock lock(&mutex_);
  if (!log_sink_attached_) return;
  log_sink_attached_ = false;
  ::rtc::RemoveLogSink(media_engine_log_sink_.get());
}

bool RtcGlobals::mediaEngineLogSinkAttached() const {
  commons::MutexLock lock(&mutex_);
  return log_sink_attached_;
}

void RtcGlobals::setCacheStorageMaker(CacheStorageMaker maker) {
  cacheStorageMakers().install(std::move(maker));
}

std::shared_ptr<commons::DnsParser> processDnsParser() {
  commons::MutexLock lock(&g_dns_mutex);
  return g_dns_parser;
}

}  // namespace rtc
}  // namespace qovix
