#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_COLLECTOR_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_COLLECTOR_H_

// Statistics and report events. The statistics collector (this header; the real
// one in stats_collector_impl.h) reads every registered object each period,
// with its categories (stats_category.h) and sections (stats_sections.h);
// report events are built (join_report_events.h, session_report_events.h,
// media_stream_report_events.h and the other *_report_events.h), judged by
// their rules (report_rules.h) and sent by the event reporter
// (rtc_event_reporter_pravik.h); counters are kept by the counter centre
// (report_counter_center.h, counter_conversions.h); the call quality windows
// (call_quality_reporter.h); the statistics-service reporter for the Dolvin
// tool on loopback (stats_reporter_dolvin.h, off unless switched on with a
// shared secret: stats_service_settings.h) with its JSON dump
// (stats_dump_json.h) and audio dump transfer (file_transfer_service.h); the
// view of the process globals for the parts below them
// (process_report_sinks.h).
//
// The process's statistics collector, held by the process globals: every
// object whose statistics are reported registers with it, and every period it
// hands a snapshot to its statistics observers (the counter reporter among
// them). Until the statistics subsystem installs its collector the globals
// hold the inert one, whose operations do nothing.

#include <cstdint>
#include <functional>
#include <memory>

#include "sek_sdk/src/facilities/stats_events/dispatch/stats_observer.h"

namespace webrtc {
class AudioReceiveStream;
class AudioSendStream;
class Call;
class VideoReceiveStream;
class VideoSendStream;
}  // namespace webrtc

namespace qovix {
namespace util {
struct TimingStatsTable;
}  // namespace util
namespace rtmp {
class StreamingKitReporterImpl;
}  // namespace rtmp

namespace rtc {

class AudioMixerWrapper;
class AudioTransportWrapper;
class CallQualityReporter;
class CallStatsLogger;
class CameraSourceStats;
class DataPipeStats;
class EngineWrapperStats;
class IAudioFrameProcessor;
class NetworkSinkStats;
class NetworkSourceStats;
class RendererNodeStats;
class RendererStats;
class RtpVideoSenderWrapper;
class ScreenSourceStats;
class UserAvSyncStats;
class IAudioMixerSource;
class IConfigService;
class ILocalAudioTrack;
class IRemoteAudioTrack;
class IReportService;
class IRtcConnection;

// Thread: the major worker.
class StatsCollector {
 public:
  virtual ~StatsCollector() = default;
  // Stops a running collection first, then begins the periodic collection.
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void addStatsObserver(IStatsObserver* observer) = 0;
  virtual void removeStatsObserver(IStatsObserver* observer) = 0;
  virtual void addConnection(IRtcConnection* connection) = 0;
  virtual void removeConnection(IRtcConnection* connection) = 0;
  // Audio tracks and their frame processors and local playback sources
  // (in-ear monitoring's, read as its recorded-frame buffer); adding one
  // already held resets its entry. The inert collector ignores them.
  virtual void addLocalAudioTrack(ILocalAudioTrack* track) { (void)track; }
  virtual void removeLocalAudioTrack(ILocalAudioTrack* track) { (void)track; }
  virtual void addRemoteAudioTrack(IRemoteAudioTrack* track) { (void)track; }
  virtual void removeRemoteAudioTrack(IRemoteAudioTrack* track) { (void)track; }
  virtual void addAudioFrameProcessor(IAudioFrameProcessor* processor) { (void)processor; }
  virtual void removeAudioFrameProcessor(IAudioFrameProcessor* processor) { (void)processor; }
  virtual void addLocalPlaybackSource(IAudioMixerSource* source) { (void)source; }
  virtual void removeLocalPlaybackSource(IAudioMixerSource* source) { (void)source; }
  // The other categories; the inert collector ignores them. Objects owned
  // above the statistics layer register as the small "...Stats" views their
  // owners hand in, read through the readers the collector is made with.
  virtual void addAudioSendStream(webrtc::AudioSendStream* /*object*/) {}
  virtual void removeAudioSendStream(webrtc::AudioSendStream* /*object*/) {}
  virtual void addAudioReceiveStream(webrtc::AudioReceiveStream* /*object*/) {}
  virtual void removeAudioReceiveStream(webrtc::AudioReceiveStream* /*object*/) {}
  virtual void addVideoSendStream(webrtc::VideoSendStream* /*object*/) {}
  virtual void removeVideoSendStream(webrtc::VideoSendStream* /*object*/) {}
  virtual void addVideoReceiveStream(webrtc::VideoReceiveStream* /*stream*/, uint32_t uid) {
    (void)uid;
  }
  virtual void removeVideoReceiveStream(webrtc::VideoReceiveStream* /*object*/) {}
  virtual void addAudioTxMixer(AudioMixerWrapper* /*object*/) {}
  virtual void removeAudioTxMixer(AudioMixerWrapper* /*object*/) {}
  virtual void addCall(webrtc::Call* /*object*/) {}
  virtual void removeCall(webrtc::Call* /*object*/) {}
  virtual void addCameraSource(CameraSourceStats* /*object*/) {}
  virtual void removeCameraSource(CameraSourceStats* /*object*/) {}
  virtual void addScreenSource(ScreenSourceStats* /*object*/) {}
  virtual void removeScreenSource(ScreenSourceStats* /*object*/) {}
  virtual void addRenderer(RendererStats* /*object*/) {}
  virtual void removeRenderer(RendererStats* /*object*/) {}
  virtual void addEngineWrapper(EngineWrapperStats* /*object*/) {}
  virtual void removeEngineWrapper(EngineWrapperStats* /*object*/) {}
  virtual void addNetworkSourceNode(NetworkSourceStats* /*object*/) {}
  virtual void removeNetworkSourceNode(NetworkSourceStats* /*object*/) {}
  virtual void addNetworkSinkNode(NetworkSinkStats* /*object*/) {}
  virtual void removeNetworkSinkNode(NetworkSinkStats* /*object*/) {}
  virtual void addDataPipe(DataPipeStats* /*object*/) {}
  virtual void removeDataPipe(DataPipeStats* /*object*/) {}
  virtual void addUserAvSync(UserAvSyncStats* /*object*/) {}
  virtual void removeUserAvSync(UserAvSyncStats* /*object*/) {}
  virtual void addAudioTransport(AudioTransportWrapper* /*object*/) {}
  virtual void removeAudioTransport(AudioTransportWrapper* /*object*/) {}
  virtual void addRendererNode(RendererNodeStats* /*object*/) {}
  virtual void removeRendererNode(RendererNodeStats* /*object*/) {}
  virtual void addProfiler(util::TimingStatsTable* /*object*/) {}
  virtual void removeProfiler(util::TimingStatsTable* /*object*/) {}
  virtual void addCallStatsLogger(CallStatsLogger* /*object*/) {}
  virtual void removeCallStatsLogger(CallStatsLogger* /*object*/) {}
  virtual void addCallQualityReporter(CallQualityReporter* /*object*/) {}
  virtual void removeCallQualityReporter(CallQualityReporter* /*object*/) {}
  virtual void addStreamingKitReporter(rtmp::StreamingKitReporterImpl* /*object*/) {}
  virtual void removeStreamingKitReporter(rtmp::StreamingKitReporterImpl* /*object*/) {}
  // Per video SSRC, how long encoded images took to reach their RTP sender
  // (read through the sender's snapshot).
  virtual void addRtpVideoSender(RtpVideoSenderWrapper* /*object*/) {}
  virtual void removeRtpVideoSender(RtpVideoSenderWrapper* /*object*/) {}
};

// Does nothing for each operation.
class InertStatsCollector : public StatsCollector {
 public:
  void start() override {}
  void stop() override {}
  void addStatsObserver(IStatsObserver* observer) override { (void)observer; }
  void removeStatsObserver(IStatsObserver* observer) override { (void)observer; }
  void addConnection(IRtcConnection* connection) override { (void)connection; }
  void removeConnection(IRtcConnection* connection) override { (void)connection; }
};

// Makes the collector of each initialisation of the globals; an empty maker
// restores the inert one.
using StatsCollectorMaker = std::function<std::shared_ptr<StatsCollector>()>;
void setStatsCollectorMaker(StatsCollectorMaker maker);
std::shared_ptr<StatsCollector> makeStatsCollector();

// Makes the counter reporter the service registers as a statistics observer
// (none until the counter reporting is installed).
using CounterReporterMaker =
    std::function<std::unique_ptr<IStatsObserver>(IReportService*, IConfigService*)>;
void setCounterReporterMaker(CounterReporterMaker maker);
std::unique_ptr<IStatsObserver> makeCounterReporter(IReportService* report_service,
                                                    IConfigService* config_service);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_COLLECTOR_H_
