#include "sek_sdk/src/startup/sdk_makers.h"

#include <utility>

#include "rtmp_streaming_kit/src/main/streaming_kit_reporter_impl.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/facilities/stats_events/reporter/counter_conversions.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/main/core/diagnostic_stats_bridge.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/core/video/video_frame_observer.h"
#include "sek_sdk/src/main/core/video/video_frame_transceiver.h"
#include "sek_sdk/src/main/core/video/video_local_track_camera.h"
#include "sek_sdk/src/main/core/video/video_local_track_screen.h"
#include "sek_sdk/src/main/core/video/video_remote_track.h"
#include "sek_sdk/src/main/core/video/video_renderer.h"
#include "sek_sdk/src/main/core/video/video_screen_source.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/media_component/media_player_impl.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {
namespace {

// Which slots the first install filled, so the last uninstall empties only
// those.
struct Filled {
  bool mediaPlayers = false;
  bool screenCapturer = false;
  bool observableSink = false;
  bool frameTransceiver = false;
  bool videoRenderer = false;
  bool firstFrameBridge = false;
  bool screenTrack = false;
  bool cameraTrack = false;
  bool deviceManager = false;
  bool deviceControls = false;
  bool statsCollector = false;
  bool counterReporter = false;
};

commons::Mutex g_mutex;
int g_count GUARDED_BY(g_mutex) = 0;
Filled g_filled GUARDED_BY(g_mutex);

Filled fillEmptySlots() {
  Filled filled;
  if (!engineMediaPlayerMaker()) {
    installMediaPlayers();
    filled.mediaPlayers = true;
  }
  if (!mediaNodeMakers().screenCapturer) {
    installScreenCapturerMaker();
    filled.screenCapturer = true;
  }
  // The application's frame observers see remote and local video through
  // it.
  if (!mediaNodeMakers().observableSink) {
    installObservableSinkMaker();
    filled.observableSink = true;
  }
  if (!mediaNodeMakers().frameTransceiver) {
    installVideoFrameTransceiverMaker();
    filled.frameTransceiver = true;
  }
  // The application's canvases show remote and local video through it;
  // without it a canvas set up by the application stayed empty.
  if (!mediaNodeMakers().videoRenderer) {
    installVideoRendererMaker();
    filled.videoRenderer = true;
  }
  // Tracks learn of their first rendered frame over the event bus; the
  // bridge otherwise comes only with the default video node makers, so an
  // engine bringing its own never reported a first rendered frame.
  if (!firstFrameEvents()) {
    installFirstFrameEventBridge();
    filled.firstFrameBridge = true;
  }
  if (!serviceTrackMakers().screenVideoTrack) {
    installScreenVideoTrackMaker();
    filled.screenTrack = true;
  }
  // The engine's camera track over the platform's camera capturer; without
  // it a preview or a published camera had no track.
  if (!serviceTrackMakers().cameraVideoTrack) {
    installCameraVideoTrackMaker();
    filled.cameraTrack = true;
  }
  if (!serviceTrackMakers().audioDeviceManager) {
    installAudioDeviceManagerMaker();
    filled.deviceManager = true;
  }
  if (!audioDeviceControlsProviderInstalled()) {
    setAudioDeviceControlsProvider(&mediaEngineDeviceControls);
    filled.deviceControls = true;
  }
  if (!statsCollectorMakerInstalled()) {
    // The streaming kit's reporter joins the collector while a kit runs.
    StatsReaders readers = sdkStatsReaders();
    readers.streamingKitReporter = &rtmp::readStreamingKitStats;
    readers.connection = [](IRtcConnection* connection) {
      ConnectionStatsRecord record = readConnectionStats(connection);
      nameByReportSpace(connection, &record);
      return record;
    };
    installStatsCollector(readers, sdkSystemReadings());
    filled.statsCollector = true;
  }
  if (!counterReporterMakerInstalled()) {
    installPravikCounterReporter();
    filled.counterReporter = true;
  }
  return filled;
}

void emptySlots(const Filled& filled) {
  if (filled.mediaPlayers) setEngineMediaPlayerMaker(nullptr);
  if (filled.screenCapturer || filled.observableSink || filled.frameTransceiver ||
      filled.videoRenderer) {
    MediaNodeMakers makers = mediaNodeMakers();
    if (filled.screenCapturer) makers.screenCapturer = nullptr;
    if (filled.observableSink) makers.observableSink = nullptr;
    if (filled.frameTransceiver) makers.frameTransceiver = nullptr;
    if (filled.videoRenderer) makers.videoRenderer = nullptr;
    setMediaNodeMakers(std::move(makers));
  }
  if (filled.firstFrameBridge) setFirstFrameEvents(nullptr);
  if (filled.screenTrack || filled.cameraTrack || filled.deviceManager) {
    ServiceTrackMakers makers = serviceTrackMakers();
    if (filled.screenTrack) makers.screenVideoTrack = nullptr;
    if (filled.cameraTrack) makers.cameraVideoTrack = nullptr;
    if (filled.deviceManager) makers.audioDeviceManager = nullptr;
    setServiceTrackMakers(std::move(makers));
  }
  if (filled.deviceControls) setAudioDeviceControlsProvider(nullptr);
  // The inert collector serves the globals started after this.
  if (filled.statsCollector) setStatsCollectorMaker(nullptr);
  if (filled.counterReporter) setCounterReporterMaker(nullptr);
}

}  // namespace

void installSdkMakers() {
  commons::MutexLock lock(&g_mutex);
  if (g_count++ > 0) return;
  g_filled = fillEmptySlots();
  commons::log(commons::kLogInfo,
               "sdk makers installed: players %d, screen %d/%d, device manager %d/%d, "
               "statistics %d, counters %d, transceiver %d, renderer %d, first-frame bridge %d",
               g_filled.mediaPlayers, g_filled.screenCapturer, g_filled.screenTrack,
               g_filled.deviceManager, g_filled.deviceControls, g_filled.statsCollector,
               g_filled.counterReporter, g_filled.frameTransceiver, g_filled.videoRenderer,
               g_filled.firstFrameBridge);
}

void uninstallSdkMakers() {
  commons::MutexLock lock(&g_mutex);
  if (g_count == 0) return;  // more uninstalls than installs change nothing
  if (--g_count > 0) return;
  emptySlots(g_filled);
  g_filled = Filled();
}

int sdkMakersInstallCount() {
  commons::MutexLock lock(&g_mutex);
  return g_count;
}

}  // namespace rtc
}  // namespace qovix
