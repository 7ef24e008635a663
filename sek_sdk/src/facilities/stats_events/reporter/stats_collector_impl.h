#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_COLLECTOR_IMPL_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_COLLECTOR_IMPL_H_

// The live statistics collector: twenty-six categories of registered
// objects, read every 2000 ms on the major worker (collectSnapshot), paired
// with the previous reading and built into a StatsBundle that goes to every
// statistics reporter (buildReport).
//
//   StatsCollectorOptions options;
//   options.worker = thread_pool.majorWorker();
//   options.readers.connection = [](IRtcConnection* c) { return ...; };
//   setStatsCollectorMaker([options] {
//     return std::make_shared<StatsCollectorImpl>(options);
//   });

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "sek_sdk/src/facilities/stats_events/dispatch/rtc_stats_reporter.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_category.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/utils/io_engine/network_engine.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/thread_pool.h"

namespace qovix {
namespace rtc {

// How each category's objects are read. The objects' owners sit above the
// statistics layer, so they hand these in with the collector's maker; a
// category without a reader reports its starting record.
struct StatsReaders {
  template <class Object, class Record>
  using Reader = std::function<Record(Object*)>;
  Reader<webrtc::AudioSendStream, AudioSendStreamRecord> audioSendStream;
  Reader<webrtc::AudioReceiveStream, AudioReceiveStreamRecord> audioReceiveStream;
  Reader<webrtc::VideoSendStream, VideoSendStreamRecord> videoSendStream;
  Reader<webrtc::VideoReceiveStream, VideoReceiveStreamRecord> videoReceiveStream;
  // The SSRC a video receive stream reports; 0 without it.
  std::function<uint32_t(webrtc::VideoReceiveStream*)> videoReceiveSsrc;
  Reader<AudioMixerWrapper, AudioTxMixerRecord> audioTxMixer;
  Reader<IRtcConnection, ConnectionStatsRecord> connection;
  Reader<webrtc::Call, MediaCallStatsRecord> call;
  Reader<ILocalAudioTrack, LocalAudioTrackRecord> localAudioTrack;
  Reader<IRemoteAudioTrack, RemoteAudioTrackRecord> remoteAudioTrack;
  Reader<UserAvSyncStats, UserAvSyncRecord> userAvSync;
  Reader<AudioTransportWrapper, AudioTransportRecord> audioTransport;
  Reader<IAudioFrameProcessor, AudioFrameProcessorRecord> audioFrameProcessor;
  Reader<IAudioMixerSource, RecordedAudioBufferRecord> recordedAudioBuffer;
  Reader<CameraSourceStats, CameraStatsRecord> cameraSource;
  Reader<ScreenSourceStats, ScreenCaptureRecord> screenSource;
  Reader<RendererStats, RendererStatsRecord> renderer;
  Reader<EngineWrapperStats, EngineWrapperRecord> engineWrapper;
  // A call's video sender of one SSRC: the send-side stages it times, as an
  // engine wrapper's (its SSRC the stream id).
  Reader<RtpVideoSenderWrapper, EngineWrapperRecord> rtpVideoSender;
  Reader<NetworkSourceStats, NetworkSourceRecord> networkSourceNode;
  Reader<NetworkSinkStats, NetworkSinkRecord> networkSinkNode;
  Reader<RendererNodeStats, RendererNodeRecord> rendererNode;
  Reader<DataPipeStats, DataPipeRecord> dataPipe;
  // Profilers default to draining their timing table.
  Reader<util::TimingStatsTable, ProfilerRecord> profiler;
  Reader<CallStatsLogger, CallStatsLoggerRecord> callStatsLogger;
  // Call quality reporters default to their own take.
  Reader<CallQualityReporter, CallQualityRecord> callQualityReporter;
  Reader<rtmp::StreamingKitReporterImpl, StreamingKitRecord> streamingKitReporter;
};

// The process and memory readings of SystemInfo; empty hooks read this
// machine (the kernel's files through bounded readers; 0 when unreadable).
struct SystemReadings {
  std::function<int64_t()> processCpuCycles;  // 0 on this platform
  std::function<int32_t()> processCpuUsagePercent;
  std::function<int64_t()> totalPhysicalMemoryBytes;
  std::function<int64_t()> availableMemoryBytes;
  std::function<int64_t()> processResidentBytes;
  std::function<int64_t()> pooledFrameBytes;
};

struct StatsCollectorOptions {
  // The major worker: the timer runs there and so do the reporters. Null:
  // no timer, and reporters run on the poster's thread.
  std::shared_ptr<commons::BaseWorker> worker;
  // Empty: the readings stay zero.
  std::function<commons::ThreadPoolStatistics()> threadPoolStatistics;
  // Made and started with each start (the statistics dump writer).
  std::function<std::vector<std::shared_ptr<IStatsObserver>>()> makeInternalReporters;
  StatsReaders readers;
  SystemReadings system;
  // Wall-clock milliseconds; empty: the runtime's clock.
  std::function<int64_t()> nowMs;
};

// The categories, in the collector's order.
struct StatsCategories {
  explicit StatsCategories(const StatsReaders& readers);

  StatsCategory<webrtc::AudioSendStream, AudioSendStreamRecord> audioSendStreams;
  StatsCategory<webrtc::AudioReceiveStream, AudioReceiveStreamRecord> audioReceiveStreams;
  StatsCategory<webrtc::VideoSendStream, VideoSendStreamRecord> videoSendStreams;
  StatsCategory<webrtc::VideoReceiveStream, VideoReceiveStreamRecord> videoReceiveStreams;
  StatsCategory<AudioMixerWrapper, AudioTxMixerRecord> audioTxMixers;
  StatsCategory<IRtcConnection, ConnectionStatsRecord> connections;
  StatsCategory<webrtc::Call, MediaCallStatsRecord> calls;
  StatsCategory<ILocalAudioTrack, LocalAudioTrackRecord> localAudioTracks;
  StatsCategory<IRemoteAudioTrack, RemoteAudioTrackRecord> remoteAudioTracks;
  StatsCategory<UserAvSyncStats, UserAvSyncRecord> userAvSync;
  StatsCategory<AudioTransportWrapper, AudioTransportRecord> audioTransports;
  StatsCategory<IAudioFrameProcessor, AudioFrameProcessorRecord> audioFrameProcessors;
  StatsCategory<IAudioMixerSource, RecordedAudioBufferRecord> recordedAudioBuffers;
  StatsCategory<CameraSourceStats, CameraStatsRecord> cameraSources;
  StatsCategory<ScreenSourceStats, ScreenCaptureRecord> screenSources;
  StatsCategory<RendererStats, RendererStatsRecord> renderers;
  StatsCategory<EngineWrapperStats, EngineWrapperRecord> engineWrappers;
  StatsCategory<RtpVideoSenderWrapper, EngineWrapperRecord> rtpVideoSenders;
  StatsCategory<NetworkSourceStats, NetworkSourceRecord> networkSourceNodes;
  StatsCategory<NetworkSinkStats, NetworkSinkRecord> networkSinkNodes;
  StatsCategory<RendererNodeStats, RendererNodeRecord> rendererNodes;
  StatsCategory<DataPipeStats, DataPipeRecord> dataPipes;
  StatsCategory<util::TimingStatsTable, ProfilerRecord> profilers;
  StatsCategory<CallStatsLogger, CallStatsLoggerRecord> callStatsLoggers;
  StatsCategory<CallQualityReporter, CallQualityRecord> callQualityReporters;
  StatsCategory<rtmp::StreamingKitReporterImpl, StreamingKitRecord> streamingKitReporters;
};

// Thread: any for add and remove; start, stop and the pass on the major
// worker (start and stop may also come from the thread that owns the
// collector while the worker is idle).
class StatsCollectorImpl : public StatsCollector {
 public:
  static constexpr uint64_t kPeriodMs = 2000;

  explicit StatsCollectorImpl(StatsCollectorOptions options);
  ~StatsCollectorImpl() override;

  void start() override;
  void stop() override;
  void addStatsObserver(IStatsObserver* observer) override;
  void removeStatsObserver(IStatsObserver* observer) override;

  void addAudioSendStream(webrtc::AudioSendStream* stream) override;
  void removeAudioSendStream(webrtc::AudioSendStream* stream) override;
  void addAudioReceiveStream(webrtc::AudioReceiveStream* stream) override;
  void removeAudioReceiveStream(webrtc::AudioReceiveStream* stream) override;
  void addLocalAudioTrack(ILocalAudioTrack* track) override;
  void removeLocalAudioTrack(ILocalAudioTrack* track) override;
  void addRemoteAudioTrack(IRemoteAudioTrack* track) override;
  void removeRemoteAudioTrack(IRemoteAudioTrack* track) override;
  void addVideoSendStream(webrtc::VideoSendStream* stream) override;
  void removeVideoSendStream(webrtc::VideoSendStream* stream) override;
  void addVideoReceiveStream(webrtc::VideoReceiveStream* stream, uint32_t uid) override;
  void removeVideoReceiveStream(webrtc::VideoReceiveStream* stream) override;
  void addAudioTxMixer(AudioMixerWrapper* mixer) override;
  void removeAudioTxMixer(AudioMixerWrapper* mixer) override;
  void addConnection(IRtcConnection* connection) override;
  void removeConnection(IRtcConnection* connection) override;
  void addCall(webrtc::Call* call) override;
  void removeCall(webrtc::Call* call) override;
  void addCameraSource(CameraSourceStats* source) override;
  void removeCameraSource(CameraSourceStats* source) override;
  void addScreenSource(ScreenSourceStats* source) override;
  void removeScreenSource(ScreenSourceStats* source) override;
  void addRenderer(RendererStats* renderer) override;
  void removeRenderer(RendererStats* renderer) override;
  void addEngineWrapper(EngineWrapperStats* wrapper) override;
  void removeEngineWrapper(EngineWrapperStats* wrapper) override;
  void addNetworkSourceNode(NetworkSourceStats* node) override;
  void removeNetworkSourceNode(NetworkSourceStats* node) override;
  void addNetworkSinkNode(NetworkSinkStats* node) override;
  void removeNetworkSinkNode(NetworkSinkStats* node) override;
  void addDataPipe(DataPipeStats* pipe) override;
  void removeDataPipe(DataPipeStats* pipe) override;
  void addUserAvSync(UserAvSyncStats* sync) override;
  void removeUserAvSync(UserAvSyncStats* sync) override;
  void addAudioTransport(AudioTransportWrapper* transport) override;
  void removeAudioTransport(AudioTransportWrapper* transport) override;
  void addAudioFrameProcessor(IAudioFrameProcessor* processor) override;
  void removeAudioFrameProcessor(IAudioFrameProcessor* processor) override;
  void addLocalPlaybackSource(IAudioMixerSource* source) override;
  void removeLocalPlaybackSource(IAudioMixerSource* source) override;
  void addRendererNode(RendererNodeStats* node) override;
  void removeRendererNode(RendererNodeStats* node) override;
  void addProfiler(util::TimingStatsTable* profiler) override;
  void removeProfiler(util::TimingStatsTable* profiler) override;
  void addCallStatsLogger(CallStatsLogger* logger) override;
  void removeCallStatsLogger(CallStatsLogger* logger) override;
  void addCallQualityReporter(CallQualityReporter* reporter) override;
  void removeCallQualityReporter(CallQualityReporter* reporter) override;
  void addStreamingKitReporter(rtmp::StreamingKitReporterImpl* reporter) override;
  void removeStreamingKitReporter(rtmp::StreamingKitReporterImpl* reporter) override;
  void addRtpVideoSender(RtpVideoSenderWrapper* sender) override;
  void removeRtpVideoSender(RtpVideoSenderWrapper* sender) override;

  // The timer's task: one collection pass, then buildReport().
  void collectSnapshot();
  // Builds the bundle of the last pass and posts it (when started).
  void buildReport();

  const StatsCategories& categories() const { return categories_; }
  uint32_t changeCount() const { return change_count_.load(); }
  bool running() const;
  // The remote user a video receive stream was added with; 0 if none.
  uint32_t receiveStreamUid(uint32_t ssrc) const;
  int32_t lastCollectMs() const { return last_collect_ms_; }
  int32_t lastPostMs() const { return last_post_ms_; }
  const commons::ThreadPoolStatistics& threadPoolStats() const { return thread_pool_stats_; }
  const commons::ThreadPoolStatistics& previousThreadPoolStats() const {
    return previous_thread_pool_stats_;
  }

 private:
  void counted() { change_count_.fetch_add(1); }
  void releaseTimer(commons::IoTimerPtr timer);
  int64_t now() const;
  // buildReport with the clock's reading at its start.
  void buildReportFrom(int64_t start);
  void buildSystemInfo(SystemInfo* info);
  void buildDetailProfiler(StatsBundle* bundle) const;
  void buildConnectionDescriptions(StatsBundle* bundle) const;
  void buildQualityWindows(StatsBundle* bundle) const;
  void buildStreamingKit(StatsBundle* bundle) const;

  const StatsCollectorOptions options_;
  StatsCategories categories_;
  std::atomic<uint32_t> change_count_{0};
  // Written by the pass and the report, on the major worker only.
  int32_t last_post_ms_ = 0;
  int32_t last_collect_ms_ = 0;
  int64_t last_cpu_sample_ = 0;
  uint64_t bundles_ = 0;
  commons::ThreadPoolStatistics thread_pool_stats_;
  commons::ThreadPoolStatistics previous_thread_pool_stats_;
  // The last bundle, kept for its room (see buildReport).
  StatsBundle spare_bundle_;
  // The video receive streams' SSRC to remote user, under its own lock.
  mutable commons::Mutex uid_lock_;
  std::unordered_map<uint32_t, uint32_t> receive_stream_uids_ GUARDED_BY(uid_lock_);
  // Started state: the hub, its internal reporters and the timer.
  mutable commons::Mutex state_lock_;
  std::shared_ptr<StatsReporterList> hub_ GUARDED_BY(state_lock_);
  std::vector<std::shared_ptr<IStatsObserver>> internal_ GUARDED_BY(state_lock_);
  commons::IoTimerPtr timer_ GUARDED_BY(state_lock_);
};

// Makes the live collector the one the process globals create: on the
// runtime's major worker, reading the runtime's thread pool, with the
// readers the registrants' owners hand in and the system readings of the
// parts above this layer (empty hooks read this machine, or 0).
void installStatsCollector(const StatsReaders& readers = StatsReaders(),
                           const SystemReadings& system = SystemReadings());

// Whether a collector maker, or a counter reporter maker, is installed (the
// inert fallback not counted); the slots live with stats_collector.h.
bool statsCollectorMakerInstalled();
bool counterReporterMakerInstalled();

// Reads this machine: the resident memory (VmRSS) and the available memory
// (MemAvailable) from the kernel's status texts, each through a reader
// bounded to the first 64 KiB; 0 when a value cannot be read.
int64_t parseStatusKb(const char* text, size_t length, const char* key);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_COLLECTOR_IMPL_H_
