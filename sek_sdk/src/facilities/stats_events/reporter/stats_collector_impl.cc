#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sek_sdk/src/facilities/stats_events/reporter/call_quality_reporter.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_rates.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_reporter_dolvin.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_sections.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/system/cpu_usage.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {
namespace {

constexpr size_t kStatusReadLimit = 64 * 1024;
constexpr int64_t kMiB = 1048576;

// The kB value of `key` in a kernel status file, in bytes; 0 when absent.
int64_t readStatusBytes(const char* path, const char* key) {
  FILE* file = fopen(path, "re");
  if (file == nullptr) return 0;
  std::string text(kStatusReadLimit, '\0');
  const size_t length = fread(&text[0], 1, text.size(), file);
  fclose(file);
  return parseStatusKb(text.data(), length, key) * 1024;
}

int64_t totalPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<int64_t>(pages) * page_size;
}

template <class Hook, class Fallback>
auto readOr(const Hook& hook, Fallback fallback) -> decltype(fallback()) {
  return hook ? hook() : fallback();
}

int32_t low32(int64_t value) { return static_cast<int32_t>(static_cast<uint64_t>(value)); }

WorkerStats workerStats(const commons::QueueStatistics& current,
                        const commons::QueueStatistics& previous) {
  WorkerStats stats;
  stats.queuedSize = static_cast<int32_t>(current.pendingTasks);
  stats.avgPickupTime = static_cast<int32_t>(current.averageWaitMs);
  stats.worstPickupTime = static_cast<int32_t>(current.maxWaitMs);
  stats.pickupCount = static_cast<int32_t>(current.pickedTasks);
  stats.intervalCounterRate = stats_rates::rate32(static_cast<int64_t>(current.cycleSample),
                                                  static_cast<int64_t>(previous.cycleSample));
  stats.threadTime = stats_rates::rate32(static_cast<int64_t>(current.cpuTimeSample),
                                         static_cast<int64_t>(previous.cpuTimeSample));
  return stats;
}

}  // namespace

int64_t parseStatusKb(const char* text, size_t length, const char* key) {
  if (text == nullptr || key == nullptr) return 0;
  const size_t key_length = strlen(key);
  size_t line = 0;
  while (line < length) {
    const char* end = static_cast<const char*>(memchr(text + line, '\n', length - line));
    const size_t line_end = end != nullptr ? static_cast<size_t>(end - text) : length;
    if (line_end - line > key_length && memcmp(text + line, key, key_length) == 0 &&
        text[line + key_length] == ':') {
      int64_t value = 0;
      bool digits = false;
      for (size_t i = line + key_length + 1; i < line_end; ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
          if (value > (INT64_MAX - 9) / 10) return 0;
          value = value * 10 + (c - '0');
          digits = true;
        } else if (digits) {
          break;
        }
      }
      return digits ? value : 0;
    }
    line = line_end + 1;
  }
  return 0;
}

StatsCategories::StatsCategories(const StatsReaders& r)
    : audioSendStreams(r.audioSendStream),
      audioReceiveStreams(r.audioReceiveStream),
      videoSendStreams(r.videoSendStream),
      videoReceiveStreams(r.videoReceiveStream),
      audioTxMixers(r.audioTxMixer),
      connections(r.connection),
      calls(r.call),
      localAudioTracks(r.localAudioTrack),
      remoteAudioTracks(r.remoteAudioTrack),
      userAvSync(r.userAvSync),
      audioTransports(r.audioTransport),
      audioFrameProcessors(r.audioFrameProcessor),
      recordedAudioBuffers(r.recordedAudioBuffer),
      cameraSources(r.cameraSource),
      screenSources(r.screenSource),
      renderers(r.renderer),
      engineWrappers(r.engineWrapper),
      rtpVideoSenders(r.rtpVideoSender),
      networkSourceNodes(r.networkSourceNode),
      networkSinkNodes(r.networkSinkNode),
      rendererNodes(r.rendererNode),
      dataPipes(r.dataPipe),
      profilers(
          r.profiler
              ? r.profiler
              : [](util::TimingStatsTable* table) { return util::collectStreamStats(*table); }),
      callStatsLoggers(r.callStatsLogger),
      callQualityReporters(
          r.callQualityReporter
              ? r.callQualityReporter
              : [](CallQualityReporter* reporter) { return reporter->takeStats(); }),
      streamingKitReporters(r.streamingKitReporter) {}

StatsCollectorImpl::StatsCollectorImpl(StatsCollectorOptions options)
    : options_(std::move(options)), categories_(options_.readers) {}

StatsCollectorImpl::~StatsCollectorImpl() {
  std::shared_ptr<StatsReporterList> hub;
  commons::IoTimerPtr timer;
  {
    commons::MutexLock lock(&state_lock_);
    hub = std::move(hub_);
    timer = std::move(timer_);
    internal_.clear();
  }
  // The timer's task holds this collector: it goes before the collector.
  releaseTimer(std::move(timer));
}

void StatsCollectorImpl::releaseTimer(commons::IoTimerPtr timer) {
  if (!timer) return;
  // The timer belongs to the worker's event loop: stop and free it there.
  commons::IoTimer* raw = timer.release();
  commons::SyncCallResult call = options_.worker->syncCall(QOVIX_FROM_HERE, [raw] {
    raw->stop();
    delete raw;
    return 0;
  });
  if (!call.ran()) {
    raw->stop();
    delete raw;
  }
}

int64_t StatsCollectorImpl::now() const {
  return options_.nowMs ? options_.nowMs() : static_cast<int64_t>(commons::nowMs());
}

bool StatsCollectorImpl::running() const {
  commons::MutexLock lock(&state_lock_);
  return hub_ != nullptr;
}

void StatsCollectorImpl::start() {
  if (running()) stop();
  auto hub = std::make_shared<StatsReporterList>(options_.worker);
  std::vector<std::shared_ptr<IStatsObserver>> internal;
  if (options_.makeInternalReporters) internal = options_.makeInternalReporters();
  for (const auto& reporter : internal) {
    if (!reporter) continue;
    RtcStatsReporter::AddOwnedReporter(*hub, reporter);
    reporter->start();
  }
  commons::IoTimerPtr timer;
  if (options_.worker) {
    timer = options_.worker->createTimer([this] { collectSnapshot(); }, kPeriodMs, true);
  }
  commons::MutexLock lock(&state_lock_);
  hub_ = std::move(hub);
  internal_ = std::move(internal);
  timer_ = std::move(timer);
}

void StatsCollectorImpl::stop() {
  std::shared_ptr<StatsReporterList> hub;
  std::vector<std::shared_ptr<IStatsObserver>> internal;
  commons::IoTimerPtr timer;
  {
    commons::MutexLock lock(&state_lock_);
    hub = std::move(hub_);
    internal = std::move(internal_);
    timer = std::move(timer_);
  }
  releaseTimer(std::move(timer));
  for (const auto& reporter : internal) {
    if (reporter) reporter->stop();
  }
}

void StatsCollectorImpl::addStatsObserver(IStatsObserver* observer) {
  std::shared_ptr<StatsReporterList> hub;
  {
    commons::MutexLock lock(&state_lock_);
    hub = hub_;
  }
  if (hub) RtcStatsReporter::AddReporter(*hub, observer);
}

void StatsCollectorImpl::removeStatsObserver(IStatsObserver* observer) {
  std::shared_ptr<StatsReporterList> hub;
  {
    commons::MutexLock lock(&state_lock_);
    hub = hub_;
  }
  if (hub) RtcStatsReporter::RemoveReporter(*hub, observer);
}

#define QOVIX_STATS_CATEGORY_OPS(Name, Type, member)    \
  void StatsCollectorImpl::add##Name(Type* object) {    \
    categories_.member.add(object);                     \
    counted();                                          \
  }                                                     \
  void StatsCollectorImpl::remove##Name(Type* object) { \
    categories_.member.remove(object);                  \
    counted();                                          \
  }

QOVIX_STATS_CATEGORY_OPS(AudioSendStream, webrtc::AudioSendStream, audioSendStreams)
QOVIX_STATS_CATEGORY_OPS(AudioReceiveStream, webrtc::AudioReceiveStream, audioReceiveStreams)
QOVIX_STATS_CATEGORY_OPS(LocalAudioTrack, ILocalAudioTrack, localAudioTracks)
QOVIX_STATS_CATEGORY_OPS(RemoteAudioTrack, IRemoteAudioTrack, remoteAudioTracks)
QOVIX_STATS_CATEGORY_OPS(VideoSendStream, webrtc::VideoSendStream, videoSendStreams)
QOVIX_STATS_CATEGORY_OPS(AudioTxMixer, AudioMixerWrapper, audioTxMixers)
QOVIX_STATS_CATEGORY_OPS(Connection, IRtcConnection, connections)
QOVIX_STATS_CATEGORY_OPS(Call, webrtc::Call, calls)
QOVIX_STATS_CATEGORY_OPS(CameraSource, CameraSourceStats, cameraSources)
QOVIX_STATS_CATEGORY_OPS(ScreenSource, ScreenSourceStats, screenSources)
QOVIX_STATS_CATEGORY_OPS(Renderer, RendererStats, renderers)
QOVIX_STATS_CATEGORY_OPS(EngineWrapper, EngineWrapperStats, engineWrappers)
QOVIX_STATS_CATEGORY_OPS(RtpVideoSender, RtpVideoSenderWrapper, rtpVideoSenders)
QOVIX_STATS_CATEGORY_OPS(NetworkSourceNode, NetworkSourceStats, networkSourceNodes)
QOVIX_STATS_CATEGORY_OPS(NetworkSinkNode, NetworkSinkStats, networkSinkNodes)
QOVIX_STATS_CATEGORY_OPS(DataPipe, DataPipeStats, dataPipes)
QOVIX_STATS_CATEGORY_OPS(UserAvSync, UserAvSyncStats, userAvSync)
QOVIX_STATS_CATEGORY_OPS(AudioTransport, AudioTransportWrapper, audioTransports)
QOVIX_STATS_CATEGORY_OPS(AudioFrameProcessor, IAudioFrameProcessor, audioFrameProcessors)
QOVIX_STATS_CATEGORY_OPS(LocalPlaybackSource, IAudioMixerSource, recordedAudioBuffers)
QOVIX_STATS_CATEGORY_OPS(RendererNode, RendererNodeStats, rendererNodes)
QOVIX_STATS_CATEGORY_OPS(Profiler, util::TimingStatsTable, profilers)
QOVIX_STATS_CATEGORY_OPS(CallStatsLogger, CallStatsLogger, callStatsLoggers)
QOVIX_STATS_CATEGORY_OPS(CallQualityReporter, CallQualityReporter, callQualityReporters)
QOVIX_STATS_CATEGORY_OPS(StreamingKitReporter, rtmp::StreamingKitReporterImpl,
                         streamingKitReporters)

#undef QOVIX_STATS_CATEGORY_OPS

void StatsCollectorImpl::addVideoReceiveStream(webrtc::VideoReceiveStream* stream, uint32_t uid) {
  categories_.videoReceiveStreams.add(stream);
  if (stream != nullptr && options_.readers.videoReceiveSsrc) {
    const uint32_t ssrc = options_.readers.videoReceiveSsrc(stream);
    commons::MutexLock lock(&uid_lock_);
    receive_stream_uids_[ssrc] = uid;
  }
  counted();
}

void StatsCollectorImpl::removeVideoReceiveStream(webrtc::VideoReceiveStream* stream) {
  categories_.videoReceiveStreams.remove(stream);
  if (stream != nullptr && options_.readers.videoReceiveSsrc) {
    const uint32_t ssrc = options_.readers.videoReceiveSsrc(stream);
    commons::MutexLock lock(&uid_lock_);
    receive_stream_uids_.erase(ssrc);
  }
  counted();
}

uint32_t StatsCollectorImpl::receiveStreamUid(uint32_t ssrc) const {
  commons::MutexLock lock(&uid_lock_);
  auto it = receive_stream_uids_.find(ssrc);
  return it != receive_stream_uids_.end() ? it->second : 0;
}

void StatsCollectorImpl::collectSnapshot() {
  const int64_t t0 = now();
  StatsCategories& c = categories_;
  c.audioSendStreams.collect();
  c.audioReceiveStreams.collect();
  c.videoSendStreams.collect();
  c.videoReceiveStreams.collect();
  c.audioTxMixers.collect();
  c.connections.collect();
  c.calls.collect();
  c.cameraSources.collect();
  c.screenSources.collect();
  c.renderers.collect();
  c.localAudioTracks.collect();
  c.remoteAudioTracks.collect();
  c.userAvSync.collect();
  c.audioTransports.collect();
  c.audioFrameProcessors.collect();
  c.recordedAudioBuffers.collect();
  c.engineWrappers.collect();
  c.rtpVideoSenders.collect();
  c.networkSourceNodes.collect();
  c.networkSinkNodes.collect();
  c.rendererNodes.collect();
  c.dataPipes.collect();
  c.profilers.collect();
  previous_thread_pool_stats_ = thread_pool_stats_;
  if (options_.threadPoolStatistics) thread_pool_stats_ = options_.threadPoolStatistics();
  c.callStatsLoggers.collect();
  c.callQualityReporters.collect();
  c.streamingKitReporters.collect();
  // One reading ends the pass and starts the report.
  const int64_t collected = now();
  last_collect_ms_ = low32(collected - t0);
  buildReportFrom(collected);
}

void StatsCollectorImpl::buildSystemInfo(SystemInfo* info) {
  const SystemReadings& system = options_.system;
  const int64_t cycles = readOr(system.processCpuCycles, [] { return int64_t{0}; });
  if (last_cpu_sample_ != 0) {
    info->procCpuCyclesMi = low32(static_cast<int64_t>(
        static_cast<uint64_t>(stats_rates::diff(cycles, last_cpu_sample_)) >> 20));
  }
  last_cpu_sample_ = cycles;
  info->totalCpuUsagePercent = readOr(system.processCpuUsagePercent, [] {
    return static_cast<int32_t>(commons::processCpuUsage());
  });
  info->totalPhysicalMemMb =
      static_cast<int32_t>(readOr(system.totalPhysicalMemoryBytes, totalPhysicalMemory) / kMiB);
  info->freePhysicalMemMb =
      static_cast<int32_t>(readOr(system.availableMemoryBytes,
                                  [] { return readStatusBytes("/proc/meminfo", "MemAvailable"); }) /
                           kMiB);
  info->procVirtualMemMb = static_cast<int32_t>(
      readOr(system.processResidentBytes,
             [] { return static_cast<int64_t>(commons::processMemoryBytes()); }) >>
      20);
  info->i420CacheUsageMb =
      static_cast<int32_t>(readOr(system.pooledFrameBytes, [] { return int64_t{0}; }) / kMiB);

  const commons::ThreadPoolStatistics& now_stats = thread_pool_stats_;
  const commons::ThreadPoolStatistics& before = previous_thread_pool_stats_;
  info->majorWorker = workerStats(now_stats.major, before.major);
  info->callbackWorker = workerStats(now_stats.callback, before.callback);
  info->eventCenter = workerStats(now_stats.eventListener, before.eventListener);
  // A worker came or went: the named list is left out for this period.
  if (now_stats.named.size() != before.named.size()) return;
  for (const auto& item : now_stats.named) {
    NamedWorkerStats named;
    named.name = item.first;
    named.queuedSize = static_cast<int32_t>(item.second.pendingTasks);
    named.avgPickupTime = static_cast<int32_t>(item.second.averageWaitMs);
    named.worstPickupTime = static_cast<int32_t>(item.second.maxWaitMs);
    named.pickupCount = static_cast<int32_t>(item.second.pickedTasks);
    auto previous = before.named.find(item.first);
    if (previous != before.named.end()) {
      named.intervalCounterDelta =
          low32(stats_rates::diff(static_cast<int64_t>(item.second.cycleSample),
                                  static_cast<int64_t>(previous->second.cycleSample)));
      named.threadTime =
          low32(stats_rates::diff(static_cast<int64_t>(item.second.cpuTimeSample),
                                  static_cast<int64_t>(previous->second.cpuTimeSample)));
    }
    info->workerThreads.push_back(std::move(named));
  }
}

void StatsCollectorImpl::buildDetailProfiler(StatsBundle* bundle) const {
  const auto& pairs = categories_.profilers.passPairs();
  // Only the first profiler's entries are reported.
  if (!pairs.empty()) bundle->detailProfiler = pairs[0].current;
}

void StatsCollectorImpl::buildConnectionDescriptions(StatsBundle* bundle) const {
  for (const auto& pair : categories_.callStatsLoggers.passPairs()) {
    const CallStatsLoggerRecord& record = pair.current;
    ConnectionDescription description;
    description.spaceId = record.spaceId;
    description.sid = record.sid;
    description.gatewayNumber = record.gatewayNumber;
    description.channelId = record.channelId;
    description.tickMs = record.tickMs;
    description.flags = record.flags;
    description.counters = record.counters;
    bundle->connectionDescriptions.push_back(std::move(description));
  }
}

void StatsCollectorImpl::buildQualityWindows(StatsBundle* bundle) const {
  for (const auto& pair : categories_.callQualityReporters.passPairs()) {
    bundle->qualityWindows.push_back(CallQualityReporter::buildWindows(pair.current));
  }
}

void StatsCollectorImpl::buildStreamingKit(StatsBundle* bundle) const {
  for (const auto& pair : categories_.streamingKitReporters.passPairs()) {
    bundle->streamingKit.push_back(pair.current);
  }
}

namespace {

template <class Container>
void takeRoom(Container* into, Container* from) {
  from->clear();
  into->swap(*from);
}

// Gives a new bundle the emptied containers of the last one, so that a
// steady pass does not allocate its sections again. Only room moves: the
// bundle's contents start from the defaults.
void takeRoom(StatsBundle* into, StatsBundle* from) {
  takeRoom(&into->systemInfo.workerThreads, &from->systemInfo.workerThreads);
  takeRoom(&into->detailProfiler, &from->detailProfiler);
  takeRoom(&into->connectionDescriptions, &from->connectionDescriptions);
  takeRoom(&into->qualityWindows, &from->qualityWindows);
  takeRoom(&into->streamingKit, &from->streamingKit);
  takeRoom(&into->audioSendStreams, &from->audioSendStreams);
  takeRoom(&into->audioReceiveStreams, &from->audioReceiveStreams);
  takeRoom(&into->videoSendStreams, &from->videoSendStreams);
  takeRoom(&into->videoReceiveStreams, &from->videoReceiveStreams);
  takeRoom(&into->builderInfo, &from->builderInfo);
  takeRoom(&into->connections, &from->connections);
  takeRoom(&into->cameraInfo, &from->cameraInfo);
  takeRoom(&into->screenCaptureInfo, &from->screenCaptureInfo);
  takeRoom(&into->rendererInfo, &from->rendererInfo);
  takeRoom(&into->namedCounters, &from->namedCounters);
  takeRoom(&into->localAudioTracks, &from->localAudioTracks);
  takeRoom(&into->audioFrameLoss, &from->audioFrameLoss);
  takeRoom(&into->audioTxMixers, &from->audioTxMixers);
  takeRoom(&into->userAvSync, &from->userAvSync);
  takeRoom(&into->audioTransports, &from->audioTransports);
  takeRoom(&into->audioFrameProcessing, &from->audioFrameProcessing);
  takeRoom(&into->recordedAudioFrameBuffers, &from->recordedAudioFrameBuffers);
  takeRoom(&into->sendSideLatency, &from->sendSideLatency);
  takeRoom(&into->recvSideLatency, &from->recvSideLatency);
}

}  // namespace

void StatsCollectorImpl::buildReport() { buildReportFrom(now()); }

void StatsCollectorImpl::buildReportFrom(int64_t start) {
  StatsBundle bundle;
  takeRoom(&bundle, &spare_bundle_);
  bundle.number = ++bundles_;
  bundle.dataVersion = change_count_.load();
  bundle.lastPostMs = last_post_ms_;
  bundle.lastCollectMs = last_collect_ms_;
  buildSystemInfo(&bundle.systemInfo);
  buildDetailProfiler(&bundle);
  buildConnectionDescriptions(&bundle);
  buildQualityWindows(&bundle);
  buildStreamingKit(&bundle);
  addStreamSections(
      categories_, [this](uint32_t ssrc) { return receiveStreamUid(ssrc); }, &bundle);
  addDeviceSections(categories_, &bundle);
  std::shared_ptr<StatsReporterList> hub;
  {
    commons::MutexLock lock(&state_lock_);
    hub = hub_;
  }
  if (hub) {
    RtcStatsReporter::PostStats(*hub, bundle);
    last_post_ms_ = low32(now() - start);
  }
  spare_bundle_ = std::move(bundle);
}

void installStatsCollector(const StatsReaders& readers, const SystemReadings& system) {
  setStatsCollectorMaker([readers, system] {
    StatsCollectorOptions options;
    options.worker = commons::majorWorker();
    options.threadPoolStatistics = [] {
      commons::UtilitiesContext* context = commons::utilitiesContext();
      if (context == nullptr || !context->threadPool) return commons::ThreadPoolStatistics();
      return context->threadPool->getStatistics();
    };
    options.readers = readers;
    options.system = system;
    // The statistics-service reporter; it stays closed unless the
    // application switched it on (setStatsServiceSettings).
    options.makeInternalReporters = [] {
      StatsReporterDolvinOptions reporter;
      reporter.worker = commons::majorWorker();
      reporter.diagnostics = statsServiceDiagnostics();
      // The local users write their audio dumps there; "delete_dump_file"
      // removes such files from disk.
      reporter.dumpFolder = [] { return commons::getLogFolder(); };
      commons::UtilitiesContext* context = commons::utilitiesContext();
      if (context != nullptr) reporter.threadPool = context->threadPool.get();
      return std::vector<std::shared_ptr<IStatsObserver>>{
          StatsReporterDolvin::create(std::move(reporter))};
    };
    return std::make_shared<StatsCollectorImpl>(std::move(options));
  });
}

}  // namespace rtc
}  // namespace qovix
