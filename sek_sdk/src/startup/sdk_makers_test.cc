// The SDK's start-up makers: which slots the install fills, that makers
// installed before it stay, counting, and what a started engine then has
// (players, screen capturer and track, device manager, live statistics
// collector, counter reporter). The device controls over a recording
// device module.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/qovix/video_frame_buffer/frame_buffer_pool.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/system_wrappers/source/simulated_clock.h"
#include "platform/context/context_provider.h"
#include "rtmp_streaming_kit/src/main/streaming_kit_reporter_impl.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_frame_processor.h"
#include "sek_sdk/src/engine_adapter/base/audio_video_synchronizer.h"
#include "sek_sdk/src/engine_adapter/engine/rtp_video_sender_wrapper.h"
#include "sek_sdk/src/engine_adapter/engine/video_stream_stats.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/event_bus/event_bus_events.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_bundle.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector_impl.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_call_sections.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_dump_json.h"
#include "sek_sdk/src/main/core/audio/audio_remote_track.h"
#include "sek_sdk/src/main/core/audio/local_playback_source.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_fixtures_for_test.h"
#include "sek_sdk/src/main/core/media_player/ffmpeg/media_player_source_ffmpeg.h"
#include "sek_sdk/src/main/core/media_player/media_player_source_impl.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/core/video/video_device_events.h"
#include "sek_sdk/src/main/core/video/video_source_camera.h"
#include "sek_sdk/src/main/engine/major_task.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/startup/sdk_makers.h"
#include "testing/media_engine_fakes/fake_audio_device_module.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

class QuietHandler : public IRtcEngineEventHandler {};

// One slot the start-up fills, and how a test reads and empties it.
struct Slot {
  const char* name;
  std::function<bool()> filled;
  std::function<void()> fillWithOther;
};

std::vector<Slot> slots() {
  return {
      {"media players", [] { return static_cast<bool>(engineMediaPlayerMaker()); },
       [] { setEngineMediaPlayerMaker([](int) { return qovix_refptr<IMediaPlayer>(); }); }},
      {"screen capturer", [] { return static_cast<bool>(mediaNodeMakers().screenCapturer); },
       [] {
         MediaNodeMakers makers = mediaNodeMakers();
         makers.screenCapturer = [](const WorkerRef&) { return qovix_refptr<IScreenCapturer>(); };
         setMediaNodeMakers(makers);
       }},
      {"observable sink", [] { return static_cast<bool>(mediaNodeMakers().observableSink); },
       [] {
         MediaNodeMakers makers = mediaNodeMakers();
         makers.observableSink = [](IVideoFrameObserver*, const VideoTrackInfo&) {
           return qovix_refptr<IVideoSinkBase>();
         };
         setMediaNodeMakers(makers);
       }},
      {"frame transceiver", [] { return static_cast<bool>(mediaNodeMakers().frameTransceiver); },
       [] {
         MediaNodeMakers makers = mediaNodeMakers();
         makers.frameTransceiver = [] { return qovix_refptr<IVideoFrameTransceiver>(); };
         setMediaNodeMakers(makers);
       }},
      {"video renderer", [] { return static_cast<bool>(mediaNodeMakers().videoRenderer); },
       [] {
         MediaNodeMakers makers = mediaNodeMakers();
         makers.videoRenderer = [](const WorkerRef&) { return qovix_refptr<IVideoRenderer>(); };
         setMediaNodeMakers(makers);
       }},
      {"first-frame bridge", [] { return static_cast<bool>(firstFrameEvents()); },
       [] {
         struct Other : IFirstFrameEvents {
           void announce(int, const FirstFrameRecord&) override {}
         };
         setFirstFrameEvents(std::make_shared<Other>());
       }},
      {"screen track", [] { return static_cast<bool>(serviceTrackMakers().screenVideoTrack); },
       [] {
         ServiceTrackMakers makers = serviceTrackMakers();
         makers.screenVideoTrack = [](const qovix_refptr<IScreenCapturer>&) {
           return qovix_refptr<ILocalVideoTrack>();
         };
         setServiceTrackMakers(makers);
       }},
      {"device manager", [] { return static_cast<bool>(serviceTrackMakers().audioDeviceManager); },
       [] {
         ServiceTrackMakers makers = serviceTrackMakers();
         makers.audioDeviceManager = [](const std::shared_ptr<commons::BaseWorker>&,
                                        base::AudioSessionStore*,
                                        const qovix_refptr<IMediaNodeFactory>&) {
           return qovix_refptr<IAudioDeviceManager>();
         };
         setServiceTrackMakers(makers);
       }},
      {"device controls", [] { return audioDeviceControlsProviderInstalled(); },
       [] {
         setAudioDeviceControlsProvider([] { return std::shared_ptr<IAudioDeviceControls>(); });
       }},
      {"statistics collector", [] { return statsCollectorMakerInstalled(); },
       [] { setStatsCollectorMaker([] { return std::make_shared<InertStatsCollector>(); }); }},
      {"counter reporter", [] { return counterReporterMakerInstalled(); },
       [] {
         setCounterReporterMaker(
             [](IReportService*, IConfigService*) { return std::unique_ptr<IStatsObserver>(); });
       }},
  };
}

void emptyAllSlots() {
  setEngineMediaPlayerMaker(nullptr);
  MediaNodeMakers nodes = mediaNodeMakers();
  nodes.screenCapturer = nullptr;
  nodes.observableSink = nullptr;
  nodes.frameTransceiver = nullptr;
  nodes.videoRenderer = nullptr;
  nodes.mediaPlayerSource = nullptr;
  setMediaNodeMakers(nodes);
  ServiceTrackMakers tracks = serviceTrackMakers();
  tracks.screenVideoTrack = nullptr;
  tracks.audioDeviceManager = nullptr;
  setServiceTrackMakers(tracks);
  setFirstFrameEvents(nullptr);
  setAudioDeviceControlsProvider(nullptr);
  setStatsCollectorMaker(nullptr);
  setCounterReporterMaker(nullptr);
}

class SdkMakersTest : public ::testing::Test {
 protected:
  SdkMakersTest() { emptyAllSlots(); }
  ~SdkMakersTest() override {
    while (sdkMakersInstallCount() > 0) uninstallSdkMakers();
    emptyAllSlots();
  }
};

TEST_F(SdkMakersTest, TheFirstInstallFillsEverySlotAndTheLastUninstallEmptiesThem) {
  for (const Slot& slot : slots()) EXPECT_FALSE(slot.filled()) << slot.name;
  installSdkMakers();
  installSdkMakers();  // a second start-up changes nothing
  EXPECT_EQ(sdkMakersInstallCount(), 2);
  for (const Slot& slot : slots()) EXPECT_TRUE(slot.filled()) << slot.name;
  uninstallSdkMakers();
  for (const Slot& slot : slots()) EXPECT_TRUE(slot.filled()) << slot.name << " (one left)";
  uninstallSdkMakers();
  for (const Slot& slot : slots()) EXPECT_FALSE(slot.filled()) << slot.name;
  uninstallSdkMakers();  // one too many: nothing below zero
  EXPECT_EQ(sdkMakersInstallCount(), 0);
  installSdkMakers();
  for (const Slot& slot : slots()) EXPECT_TRUE(slot.filled()) << slot.name << " (again)";
}

TEST_F(SdkMakersTest, MakersInstalledBeforeStayThroughInstallAndUninstall) {
  for (const Slot& slot : slots()) {
    SCOPED_TRACE(slot.name);
    emptyAllSlots();
    slot.fillWithOther();
    installSdkMakers();
    uninstallSdkMakers();
    EXPECT_TRUE(slot.filled()) << "the start-up emptied a slot it had not filled";
    for (const Slot& other : slots()) {
      if (std::string(other.name) != slot.name) {
        EXPECT_FALSE(other.filled()) << other.name;
      }
    }
  }
  // The installed collector is the one the globals make, not the live one.
  emptyAllSlots();
  setStatsCollectorMaker([] { return std::make_shared<InertStatsCollector>(); });
  installSdkMakers();
  EXPECT_EQ(std::dynamic_pointer_cast<StatsCollectorImpl>(makeStatsCollector()), nullptr);
}

// After start-up a renderer's first frame reaches the tracks over the event
// bus, and the factory makes frame transceivers for transcoded tracks.
TEST_F(SdkMakersTest, StartUpCarriesFirstFramesAndMakesTransceivers) {
  struct Handler : commons::EventHandler<FrameReportEvent> {
    void onEvent(const FrameReportEvent& report) override {
      changed.update([&] { reports.push_back(report); });
    }
    testing::Notifier changed;
    std::vector<FrameReportEvent> reports;
  };
  commons::initUtilities();
  auto bus = std::make_shared<commons::EventBus>();
  commons::setProcessEventBus(bus);
  auto handler = std::make_shared<Handler>();
  ASSERT_EQ(0, bus->subscribe(commons::kEventFrameReport, handler));
  installSdkMakers();
  const int marker = 0;
  FirstFrameRecord record;
  record.kind = kFrameReportFirstRendered;
  record.origin = &marker;
  record.width = 64;
  record.height = 48;
  ASSERT_TRUE(firstFrameEvents());
  firstFrameEvents()->announce(commons::kEventFrameReport, record);
  ASSERT_TRUE(handler->changed.waitUntil([&] { return !handler->reports.empty(); }));
  {
    auto guard = handler->changed.lock();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&marker), handler->reports[0].origin);
    EXPECT_EQ(64, handler->reports[0].width);
    EXPECT_EQ(48, handler->reports[0].height);
  }
  auto factory =
      qovix_refptr<MediaNodeFactoryImpl>(new ::rtc::RefCountedObject<MediaNodeFactoryImpl>());
  EXPECT_TRUE(factory->createVideoFrameTransceiver());
  factory = nullptr;
  uninstallSdkMakers();
  commons::setProcessEventBus(nullptr);
  handler.reset();
  bus.reset();
  commons::uninitUtilities();
}

// The installed observable sink hands each frame with its track to the
// observer the media engine registered; a frame without planes and a null
// observer reach nothing.
TEST_F(SdkMakersTest, TheObservableSinkHandsFramesWithTheirTrackToTheObserver) {
  struct Observer : IVideoFrameObserver {
    bool onFrame(const media::base::VideoFrame& frame, const VideoTrackInfo& info) override {
      seen.push_back(std::to_string(frame.width) + "x" + std::to_string(frame.height) + " uid " +
                     std::to_string(info.ownerUid) + " conn " +
                     std::to_string(static_cast<int>(info.connectionId)));
      return true;
    }
    std::vector<std::string> seen;
  } observer;
  installSdkMakers();
  MediaNodeMakers makers = mediaNodeMakers();
  ASSERT_TRUE(makers.observableSink);
  EXPECT_EQ(makers.observableSink(nullptr, VideoTrackInfo()), nullptr);
  VideoTrackInfo info;
  info.ownerUid = 1003;
  info.connectionId = 2;
  qovix_refptr<IVideoSinkBase> sink = makers.observableSink(&observer, info);
  ASSERT_NE(sink, nullptr);
  EXPECT_TRUE(sink->wantsPlainFrames());
  std::vector<uint8_t> planes(4 * 2 + 2 * 2 * 1, 128);
  media::base::VideoFrame frame;
  frame.width = 4;
  frame.height = 2;
  frame.yStride = 4;
  frame.uStride = 2;
  frame.vStride = 2;
  frame.yBuffer = planes.data();
  frame.uBuffer = planes.data() + 8;
  frame.vBuffer = planes.data() + 10;
  EXPECT_EQ(sink->onFrame(frame), 0);
  media::base::VideoFrame empty = frame;
  empty.uBuffer = nullptr;
  EXPECT_EQ(sink->onFrame(empty), -1);
  EXPECT_EQ(observer.seen, std::vector<std::string>{"4x2 uid 1003 conn 2"});
}

// A started engine, with the decoding player source a desktop program adds.
class StartedSdkTest : public SdkMakersTest {
 protected:
  StartedSdkTest() : folder_("qovix_sdk_makers") {
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
    MediaPlayerSourceFfmpeg::install();
  }
  ~StartedSdkTest() override {
    stop();
    MediaPlayerSourceImpl::setConcreteMaker(nullptr);
    platform::setContextProvider(nullptr);
  }
  // A short tone the mixing player can open.
  std::string tone() {
    if (tone_.empty()) tone_ = makeToneWav(folder_.path(), "mix.wav", 1.0, 48000, 2);
    return tone_;
  }
  void start() {
    stop();
    RtcEngineContextEx context;
    context.eventHandler = &handler_;
    context.appId = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    engine_ = new RtcEngineImpl();
    ASSERT_EQ(engine_->initializeEx(context), 0);
  }
  void stop() {
    if (engine_ != nullptr) engine_->release(true);
    engine_ = nullptr;
  }

  ::qovix::testing::ScopedTempDir folder_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  QuietHandler handler_;
  RtcEngineImpl* engine_ = nullptr;
  std::string tone_;
};

TEST_F(StartedSdkTest, WithoutTheStartUpMixingHasNoPlayer) {
  ASSERT_FALSE(tone().empty());
  start();
  EXPECT_EQ(engine_->startAudioMixing(tone().c_str(), true, false, 1), -1);
  EXPECT_EQ(engine_->getAudioMixingPlayoutVolume(), -1);
  EXPECT_EQ(std::dynamic_pointer_cast<StatsCollectorImpl>(RtcGlobals::instance().statsCollector()),
            nullptr);
}

TEST_F(StartedSdkTest, AStartedSdkHasTheEnginesMakers) {
  ASSERT_FALSE(tone().empty());
  installSdkMakers();
  start();
  // The mixing player exists: it takes the file, and answers for itself
  // (-1 is the answer of an engine without one).
  EXPECT_EQ(engine_->startAudioMixing(tone().c_str(), true, false, 1), 0);
  EXPECT_NE(engine_->getAudioMixingPlayoutVolume(), -1);
  EXPECT_EQ(engine_->stopAudioMixing(), 0);

  auto collector =
      std::dynamic_pointer_cast<StatsCollectorImpl>(RtcGlobals::instance().statsCollector());
  ASSERT_NE(collector, nullptr) << "the globals run the inert collector";
  EXPECT_TRUE(collector->running());
  // A streaming kit's reporter joins it and is read through the kit's
  // reader: its snapshot's numbers, not the category's starting record.
  {
    rtmp::StreamingKitReporterImpl kit;
    kit.setVideoBitrate(512);
    kit.setStreamingId("S9");
    EXPECT_EQ(kit.initialize(), 0);
    runOnMajor(QOVIX_FROM_HERE, [&collector] {
      collector->collectSnapshot();
      return 0;
    });
    kit.release();
    const auto kits = collector->categories().streamingKitReporters.results();
    ASSERT_EQ(kits.size(), 1u);
    EXPECT_EQ(kits[0].current.counters[6], 512);
    EXPECT_EQ(kits[0].current.valueA, 360060);
    EXPECT_EQ(kits[0].current.sid, "S9");
    // The engine's main connection was read by the same pass (on the major
    // worker, where the connection answers inline): its own id, not the
    // category's starting -1.
    const auto connections = collector->categories().connections.results();
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_GE(connections[0].current.connectionId, 0);
    // So was the engine's transmit mixer (its worker answering the source
    // count): a mixer not yet attached keeps channel profile 1, where the
    // starting record has 0.
    const auto mixers = collector->categories().audioTxMixers.results();
    ASSERT_EQ(mixers.size(), 1u);
    EXPECT_EQ(mixers[0].current.channelProfile, 1);
    EXPECT_EQ(mixers[0].current.sources, 0);
  }

  base::QovixService* service = base::QovixService::getInstance();
  ASSERT_NE(service, nullptr);
  // An audio device manager hears the platform's routing reports through
  // the engine device's observer list while it lives.
  auto routing_listeners = [] {
    int total = -1;
    runOnMajor(QOVIX_FROM_HERE, [&total] {
      std::shared_ptr<IAudioDeviceControls> controls = mediaEngineDeviceControls();
      if (controls != nullptr && controls->audioObservers() != nullptr) {
        total = controls->audioObservers()->total();
      }
      return 0;
    });
    return total;
  };
  const int listeners = routing_listeners();
  ASSERT_GE(listeners, 0);
  qovix_refptr<IAudioDeviceManager> device_manager = service->createAudioDeviceManager();
  EXPECT_TRUE(device_manager);
  EXPECT_EQ(routing_listeners(), listeners + 1);
  device_manager = nullptr;
  EXPECT_EQ(routing_listeners(), listeners);
  qovix_refptr<IMediaNodeFactory> factory = service->getMediaNodeFactory();
  ASSERT_TRUE(factory);
  qovix_refptr<IScreenCapturer> capturer = factory->createScreenCapturer();
  ASSERT_TRUE(capturer);
  EXPECT_TRUE(service->createScreenVideoTrack(capturer));

  // The device provider reaches the media engine manager's device on the
  // major worker.
  bool device = false;
  runOnMajor(QOVIX_FROM_HERE, [&device] {
    device = mediaEngineDeviceControls() != nullptr;
    return 0;
  });
  EXPECT_TRUE(device);
  // The video nodes announce their streams to the collector, and a
  // connection's call is in it while the call lives.
  EXPECT_NE(std::dynamic_pointer_cast<CollectorVideoStreams>(videoNodeStatsRegistry()), nullptr);
  std::shared_ptr<IEngineCall> call;
  runOnMajor(QOVIX_FROM_HERE, [&call] {
    EngineCallConfig config;
    config.enableAudio = true;
    call = makeConnectionEngineCall(config);
    return 0;
  });
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(collector->categories().calls.size(), 1u);
  runOnMajor(QOVIX_FROM_HERE, [&call] {
    call.reset();
    return 0;
  });
  EXPECT_EQ(collector->categories().calls.size(), 0u);
  // The audio engine's transport and transmit mixer are read by that
  // collector while the engine lives, and leave it with the engine.
  EXPECT_EQ(collector->categories().audioTransports.size(), 1u);
  EXPECT_EQ(collector->categories().audioTxMixers.size(), 1u);
  stop();
  EXPECT_EQ(collector->categories().audioTransports.size(), 0u);
  EXPECT_EQ(collector->categories().audioTxMixers.size(), 0u);

  // After the last uninstall the next start is back to the bare engine.
  uninstallSdkMakers();
  start();
  EXPECT_EQ(engine_->startAudioMixing(tone().c_str(), true, false, 1), -1);
}

class BundleKeeper : public IStatsObserver {
 public:
  void start() override {}
  void stop() override {}
  void OnStats(const StatsBundle& bundle) override { last = bundle; }
  StatsBundle last;
};

class ScriptedCamera : public CameraSourceStats {
 public:
  CameraCaptureStats captureStats() const override { return stats; }
  CameraCaptureStats stats;
};

// A local user's synchroniser in the live collector: the statistics dump
// lists its users, each with its packets and rendered frames.
TEST(SdkStatsReadersTest, SynchronizersShowTheirUsersInTheDump) {
  StatsCollectorOptions options;
  options.readers = sdkStatsReaders();
  ASSERT_TRUE(options.readers.userAvSync);
  StatsCollectorImpl collector(std::move(options));
  BundleKeeper keeper;
  collector.start();
  collector.addStatsObserver(&keeper);
  int64_t now = 50000;
  std::shared_ptr<AudioVideoSynchronizer> sync = createAudioVideoSynchronizer([&] { return now; });
  for (uint64_t send : {100u, 120u, 140u}) sync->onAudioPacket(1002, send);
  sync->onAudioFramePlayed(1002, 0, 60000);
  sync->onAudioFramePlayed(1002, 0, 60020);
  // An RTP packet of timestamp 9000, sent 30 ms after the first audio.
  const uint8_t rtp[12] = {0x80, 100, 0, 1, 0, 0, 0x23, 0x28, 0, 0, 0, 7};
  sync->onVideoPacket(1002, 130, rtp, sizeof(rtp));
  EXPECT_EQ(sync->getVideoRenderTime(1002, 0, 9000), 60030);
  sync->onAudioPacket(1001, 7);
  collector.addUserAvSync(sync.get());
  collector.collectSnapshot();
  StatsDumpSnapshot dump = makeStatsDumpSnapshot(keeper.last);
  addStatsDumpCallSections(collector.categories(), &dump);
  const std::string text = WriteStatsDumpJson(dump);
  EXPECT_NE(text.find(R"("AudioVdieoSynchronizer":{"dummy":{},"number_of_users":"2",)"
                      R"("UserAVSync_1001":{"dummy":{},"audio_packets":"1","video_packets":"0",)"
                      R"("rendered_audio_frames":"0","rendered_video_frames":"0"},)"
                      R"("UserAVSync_1002":{"dummy":{},"audio_packets":"2","video_packets":"1",)"
                      R"("rendered_audio_frames":"2","rendered_video_frames":"1"}})"),
            std::string::npos)
      << text;
  collector.removeUserAvSync(sync.get());
  collector.removeStatsObserver(&keeper);
  collector.stop();
}

// The live collector reads camera sources: each figure of the camera
// section comes from its own field of the node's record.
TEST(SdkStatsReadersTest, CamerasAreReadFieldByField) {
  const StatsReaders readers = sdkStatsReaders();
  ASSERT_TRUE(readers.cameraSource);
  ScriptedCamera camera;
  camera.stats.width = 1280;
  camera.stats.height = 720;
  camera.stats.bufferType = 2;
  camera.stats.frames = 4000000000u;
  camera.stats.droppedFrames = 7;
  camera.stats.targetFps = 24;
  camera.stats.fpsDeviationPercent = 11;
  camera.stats.intervalJitterPercent = 13;
  camera.stats.measuredFps = 23;
  const CameraStatsRecord r = readers.cameraSource(&camera);
  EXPECT_EQ(r.width, 1280);
  EXPECT_EQ(r.height, 720);
  EXPECT_EQ(r.frameType, 2);
  EXPECT_EQ(r.capturedFrames, 4000000000) << "the unsigned counter keeps its value";
  EXPECT_EQ(r.droppedFrames, 7);
  EXPECT_EQ(r.targetCaptureFps, 24);
  EXPECT_EQ(r.coefVariation, 11);
  EXPECT_EQ(r.coefUniformity, 13);
  EXPECT_EQ(r.realCaptureFps, 23);
  EXPECT_EQ(r.frameRate, 23);
}

// A connection that only answers its statistics.
class ScriptedConnection : public IRtcConnection {
 public:
  int initialize(const base::QovixServiceConfiguration&,
                 const RtcConnectionConfiguration&) override {
    return 0;
  }
  int initializeEx(const base::QovixServiceConfiguration&,
                   const RtcConnectionConfigurationEx&) override {
    return 0;
  }
  int connect(const char*, const char*, user_id_t) override { return 0; }
  int disconnect() override { return 0; }
  int renewToken(const char*) override { return 0; }
  int registerObserver(IRtcConnectionObserver*) override { return 0; }
  int unregisterObserver(IRtcConnectionObserver*) override { return 0; }
  TConnectionInfo getConnectionInfo() override { return {}; }
  conn_id_t getConnId() override { return static_cast<conn_id_t>(stats.connectionId); }
  CallStatsRecord getLastCallStats() override {
    ++reads;
    return stats;
  }
  int registerNetworkObserver(INetworkObserver*) override { return 0; }
  int unregisterNetworkObserver(INetworkObserver*) override { return 0; }
  base::ParameterHelper* getParameterHelper() override { return nullptr; }

  CallStatsRecord stats;
  int reads = 0;
};

// The live collector reads connections: what a connection last reported
// reaches the bundle's connection section figure by figure (each kbit/s
// figure distinct, so a swapped direction or kind shows), totals as halved
// differences between two passes.
TEST(SdkStatsReadersTest, ConnectionsReachTheBundleFigureByFigure) {
  StatsCollectorOptions options;
  options.readers = sdkStatsReaders();
  ASSERT_TRUE(options.readers.connection);
  StatsCollectorImpl collector(std::move(options));
  BundleKeeper keeper;
  collector.start();
  collector.addStatsObserver(&keeper);
  ScriptedConnection connection;
  CallStatsRecord& s = connection.stats;
  s.connectionId = 7;
  s.duration = 10;
  s.txBytes = 1000;
  s.rxBytes = 4000000000u;
  collector.addConnection(&connection);
  collector.collectSnapshot();
  ASSERT_EQ(keeper.last.connections.size(), 1u);
  EXPECT_EQ(keeper.last.connections[0].id, 7);

  s.duration = 12;
  s.txBytes = 1501;
  s.rxBytes = 4000000100u;
  s.txKBitRate = 301;
  s.rxKBitRate = 302;
  s.txAudioKBitRate = 303;
  s.rxAudioKBitRate = 304;
  s.txVideoKBitRate = 305;
  s.rxVideoKBitRate = 306;
  s.lastmileDelay = 65535;
  s.userCount = 3;
  s.joinToConnectedMs = 410;
  s.joinToFirstAudioMs = 420;
  s.joinToFirstVideoPacketMs = 430;
  s.joinToFirstCleanVideoPacketMs = 440;
  collector.collectSnapshot();
  ASSERT_EQ(keeper.last.connections.size(), 1u);
  const ConnectionSection& c = keeper.last.connections[0];
  EXPECT_EQ(c.duration, 1u);
  EXPECT_EQ(c.txBytes, 251u);
  EXPECT_EQ(c.rxBytes, 50u) << "the unsigned total keeps its value";
  EXPECT_EQ(c.txKBitRate, 301);
  EXPECT_EQ(c.rxKBitRate, 302);
  EXPECT_EQ(c.txAudioKBitRate, 303);
  EXPECT_EQ(c.rxAudioKBitRate, 304);
  EXPECT_EQ(c.txVideoKBitRate, 305);
  EXPECT_EQ(c.rxVideoKBitRate, 306);
  EXPECT_EQ(c.lastmileDelay, 65535);
  EXPECT_EQ(c.userCount, 3);
  EXPECT_EQ(c.connectDuration, 410);
  EXPECT_EQ(c.firstAudioDuration, 420);
  EXPECT_EQ(c.firstVideoDuration, 430);
  EXPECT_EQ(c.firstVideoKeyFrame, 440);
  EXPECT_EQ(c.id, 7);

  // Once removed the connection is neither read nor reported.
  collector.removeConnection(&connection);
  const int reads = connection.reads;
  collector.collectSnapshot();
  collector.stop();
  EXPECT_TRUE(keeper.last.connections.empty());
  EXPECT_EQ(connection.reads, reads);
}

// A remote audio track's report packs into the nineteen words the counter
// conversions read by position: every figure distinct, the byte total above
// 2^32 and the SSRC above 2^31, so a shifted or truncated word shows.
TEST(SdkStatsReadersTest, RemoteAudioFiguresKeepTheirWordPositions) {
  RemoteAudioTrackStats s;
  s.uid = 1002;
  s.grade = 2;
  s.peerDelay = 33;
  s.trackDelay = 64;
  s.ratioPercentage = 7;
  s.numChannels = 1;
  s.receivedSampleRate = 16000;
  s.receivedBitrate = 48;
  s.impairedTime = 900;
  s.impairedTimePercentage = 11;
  s.receivedBytes = (int64_t{5} << 32) + 1234;
  s.networkCounter1 = 21;
  s.counterA = 22;
  s.counterB = 23;
  s.counterC = 24;
  s.networkMinimum = 100;
  s.networkMaximum = 200;
  const RemoteAudioTrackRecord r = remoteAudioTrackRecord(s, 0x9000abcd);
  const int32_t words[19] = {1002,
                             2,
                             33,
                             64,
                             7,
                             1,
                             16000,
                             48,
                             900,
                             11,
                             1234,
                             5,
                             21,
                             22,
                             23,
                             24,
                             100,
                             200,
                             static_cast<int32_t>(0x9000abcdu)};
  for (int position = 1; position <= 19; ++position) {
    EXPECT_EQ(r.word(position), words[position - 1]) << "word " << position;
  }
  EXPECT_EQ(r.uid(), 1002u);
  EXPECT_EQ(r.lossRate(), 7);
  EXPECT_EQ(r.ssrc(), 0x9000abcdu);
}

// The live collector reads the audio path's objects that register: a
// remote track (the stream manager's last report: uid and frame loss), a
// frame processor (frames it processed) and in-ear monitoring's playback
// queue (frames handed on, frames waiting), each as the period's halved
// difference; a removed one is no longer read.
TEST(SdkStatsReadersTest, AudioTracksProcessorsAndMonitoringReachTheBundle) {
  StatsCollectorOptions options;
  options.readers = sdkStatsReaders();
  ASSERT_TRUE(options.readers.remoteAudioTrack);
  ASSERT_TRUE(options.readers.audioFrameProcessor);
  ASSERT_TRUE(options.readers.recordedAudioBuffer);
  StatsCollectorImpl collector(std::move(options));
  BundleKeeper keeper;
  collector.start();
  collector.addStatsObserver(&keeper);

  // No major worker in this test: the track is made without a stream.
  qovix_refptr<RemoteAudioTrackImpl> track(
      new ::rtc::RefCountedObject<RemoteAudioTrackImpl>(nullptr, false));
  track->reportedStatistics().uid = 1002;
  track->reportedStatistics().ratioPercentage = 13;
  AudioFrameProcessor processor("pre_apm_proc", nullptr);
  LocalPlaybackSource playback;
  playback.setDepth(1);
  collector.addRemoteAudioTrack(track.get());
  collector.addAudioFrameProcessor(&processor);
  collector.addLocalPlaybackSource(&playback);

  webrtc::AudioFrame frame;
  auto process = [&](int count) {
    for (int k = 0; k < count; ++k) {
      frame.Fill(0, nullptr, 160, 16000, webrtc::AudioFrame::kNormalSpeech,
                 webrtc::AudioFrame::kVadActive, 1);
      processor.processFrame(&frame);
    }
  };
  process(3);
  // Nine frames queue behind the placeholder; eight pulls hand on seven
  // of them (the placeholder is not a frame) and leave two waiting.
  for (int k = 0; k < 9; ++k) playback.onFrame(frame);
  webrtc::AudioFrame pulled;
  for (int k = 0; k < 8; ++k) playback.GetAudioFrameWithInfo(16000, &pulled);
  collector.collectSnapshot();
  ASSERT_EQ(keeper.last.audioFrameLoss.size(), 1u);
  EXPECT_EQ(keeper.last.audioFrameLoss[0].uid(), 1002u);
  EXPECT_EQ(keeper.last.audioFrameLoss[0].lossRate(), 13);
  ASSERT_EQ(keeper.last.audioFrameProcessing.size(), 1u);
  EXPECT_EQ(keeper.last.audioFrameProcessing[0].processedAudioFrames, (3 + 1) / 2);
  ASSERT_EQ(keeper.last.recordedAudioFrameBuffers.size(), 1u);
  const RecordedAudioFrameBufferSection& first = keeper.last.recordedAudioFrameBuffers[0];
  EXPECT_EQ(first.contributedAudioFrames, (7 + 1) / 2);
  EXPECT_EQ(first.bufferedAudioFrames, 2);
  EXPECT_GE(first.pendingDuration, 0);

  // The next period has only what came since.
  process(8);
  playback.GetAudioFrameWithInfo(16000, &pulled);
  track->reportedStatistics().ratioPercentage = 2;
  collector.collectSnapshot();
  EXPECT_EQ(keeper.last.audioFrameLoss.at(0).lossRate(), 2);
  EXPECT_EQ(keeper.last.audioFrameProcessing.at(0).processedAudioFrames, (8 + 1) / 2);
  EXPECT_EQ(keeper.last.recordedAudioFrameBuffers.at(0).contributedAudioFrames, (1 + 1) / 2);
  EXPECT_EQ(keeper.last.recordedAudioFrameBuffers.at(0).bufferedAudioFrames, 1);

  collector.removeRemoteAudioTrack(track.get());
  collector.removeAudioFrameProcessor(&processor);
  collector.removeLocalPlaybackSource(&playback);
  collector.collectSnapshot();
  collector.stop();
  EXPECT_TRUE(keeper.last.audioFrameLoss.empty());
  EXPECT_TRUE(keeper.last.audioFrameProcessing.empty());
  EXPECT_TRUE(keeper.last.recordedAudioFrameBuffers.empty());
}

// The live collector reads a call's video senders: each registers itself
// and its timings reach the bundle's send-side latency under its SSRC
// (capture to encoded, each filter, the encoder), one period per pass; a
// sender gone is no longer read.
TEST(SdkStatsReadersTest, VideoSendersReachTheSendSideLatencyByTheirSsrc) {
  StatsCollectorOptions options;
  options.readers = sdkStatsReaders();
  ASSERT_TRUE(options.readers.rtpVideoSender);
  auto collector = std::make_shared<StatsCollectorImpl>(std::move(options));
  BundleKeeper keeper;
  collector->start();
  collector->addStatsObserver(&keeper);
  webrtc::SimulatedClock clock(int64_t{50000} * 1000);  // 50 s
  auto image = [](int64_t captured, int64_t begin, int64_t end, int64_t filter_ms) {
    webrtc::EncodedImage out;
    out.frame_path_times[0] = captured;
    out.encode_start_ms = begin;
    out.encode_finish_ms = end;
    out.processing_intervals = {{captured, captured + filter_ms}};
    return out;
  };
  {
    RtpVideoSenderWrapper sender(0x8000abcd, &clock, collector);
    // No engine sender behind it: the images are refused, their times kept.
    sender.OnEncodedFrame(image(100, 110, 130, 4), nullptr, nullptr);
    sender.OnEncodedFrame(image(200, 205, 215, 6), nullptr, nullptr);
    collector->collectSnapshot();
    ASSERT_EQ(keeper.last.sendSideLatency.count(0x8000abcd), 1u);
    const SendLatency& first = keeper.last.sendSideLatency.at(0x8000abcd);
    EXPECT_EQ(first.capture.count(), 2);
    EXPECT_EQ(first.capture.sum(), 30 + 15);
    EXPECT_EQ(first.encoder.sum(), 20 + 10);
    EXPECT_EQ(first.encoder.maximum(), 20);
    ASSERT_EQ(first.filters.size(), 1u);
    EXPECT_EQ(first.filters[0].sum(), 10);
    EXPECT_EQ(first.packetization.count(), 0) << "the network sink's stage";

    // The next pass, a period later, has only what came since.
    clock.AdvanceTimeMilliseconds(2000);
    sender.OnEncodedFrame(image(300, 301, 308, 1), nullptr, nullptr);
    collector->collectSnapshot();
    const SendLatency& second = keeper.last.sendSideLatency.at(0x8000abcd);
    EXPECT_EQ(second.encoder.count(), 1);
    EXPECT_EQ(second.encoder.sum(), 7);
  }
  collector->collectSnapshot();
  collector->stop();
  EXPECT_TRUE(keeper.last.sendSideLatency.empty());
}

// The live collector's I420 cache figure is the process's frame pool.
TEST(SdkSystemReadingsTest, TheCacheFigureFollowsTheFramePool) {
  StatsCollectorOptions options;
  options.system = sdkSystemReadings();
  StatsCollectorImpl collector(std::move(options));
  BundleKeeper keeper;
  collector.start();
  collector.addStatsObserver(&keeper);
  collector.collectSnapshot();
  const int32_t before = keeper.last.systemInfo.i420CacheUsageMb;
  // An odd size no other test (and no earlier repeat of this one) uses, so
  // the pool makes a new buffer: a little over 4 MiB as the pool counts it
  // (2 x width x height).
  static int repeat = 0;
  const int width = 2050 + 2 * repeat++;
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer = webrtc::FrameBufferPool::Instance()->createI420(
      width, 1026, width, (width + 1) / 2, (width + 1) / 2);
  ASSERT_TRUE(buffer);
  collector.collectSnapshot();
  collector.stop();
  EXPECT_GE(keeper.last.systemInfo.i420CacheUsageMb - before, 4);
}

// A device module that reports fixed formats and volumes.
class FormatDevice : public ::qovix::testing::FakeAudioDeviceModule {
 public:
  int32_t GetPlayoutAudioParameters(webrtc::AudioParameters* p) const override {
    *p = {48000, 2, 960, 480};
    return result;
  }
  int32_t GetRecordAudioParameters(webrtc::AudioParameters* p) const override {
    *p = {16000, 1, 320, 160};
    return result;
  }
};

TEST(DeviceModuleControlsTest, ForwardsToTheModuleAndKeepsItsAnswers) {
  auto module = ::rtc::scoped_refptr<FormatDevice>(new ::rtc::RefCountedObject<FormatDevice>());
  DeviceModuleControls controls(module);
  struct Case {
    std::function<int()> call;
    const char* line;
  };
  const std::vector<Case> cases = {
      {[&] { return controls.setMicrophoneVolume(77); }, "SetMicrophoneVolume(77)"},
      {[&] { return controls.setSpeakerVolume(12); }, "SetSpeakerVolume(12)"},
      {[&] { return controls.setMicrophoneMute(true); }, "SetMicrophoneMute(1)"},
      {[&] { return controls.setSpeakerMute(false); }, "SetSpeakerMute(0)"},
  };
  for (int answer : {0, -1}) {
    module->result = answer;
    for (const Case& c : cases) {
      module->ClearCalls();
      EXPECT_EQ(c.call(), answer) << c.line;
      EXPECT_EQ(module->Last(), c.line);
    }
  }
  module->result = 0;
  uint32_t volume = 0;
  ASSERT_EQ(controls.setMicrophoneVolume(63), 0);
  ASSERT_EQ(controls.microphoneVolume(&volume), 0);
  EXPECT_EQ(volume, 63u);

  AudioDeviceParameters playout;
  AudioDeviceParameters record;
  ASSERT_EQ(controls.playoutParameters(&playout), 0);
  ASSERT_EQ(controls.recordParameters(&record), 0);
  EXPECT_EQ(playout.sampleRate, 48000);
  EXPECT_EQ(playout.channels, 2);
  EXPECT_EQ(playout.framesPerBuffer, 480) << "per channel in 10 ms";
  EXPECT_EQ(record.sampleRate, 16000);
  EXPECT_EQ(record.channels, 1);
  EXPECT_EQ(record.framesPerBuffer, 160);

  // A failed read leaves the caller's values alone.
  module->result = -3;
  AudioDeviceParameters untouched;
  EXPECT_EQ(controls.playoutParameters(&untouched), -3);
  EXPECT_EQ(untouched.sampleRate, 0);
  EXPECT_EQ(controls.playoutParameters(nullptr), -1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
