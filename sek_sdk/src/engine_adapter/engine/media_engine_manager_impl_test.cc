#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "media_engine2/webrtc/common_audio/wav_file.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/video/video_receive_stream_test_support.h"
#include "sek_sdk/src/engine_adapter/engine/transport_controller_send_wrapper.h"
#include "testing/media_engine_fakes/fake_audio.h"
#include "testing/media_engine_fakes/fake_audio_device_module.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/test_workers.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using testing::FakeAudioDeviceModule;
using testing::FakeAudioState;

// Keeps the parameters the engine hands the device.
class ParameterDevice : public FakeAudioDeviceModule {
 public:
  int32_t SetPlayoutParameters(const webrtc::AudioDeviceParameters& params) override {
    playout.push_back(params);
    return 0;
  }
  int32_t SetRecordParameters(const webrtc::AudioDeviceParameters& params) override {
    record.push_back(params);
    return 0;
  }
  std::vector<webrtc::AudioDeviceParameters> playout;
  std::vector<webrtc::AudioDeviceParameters> record;
};

// Fake engine objects: devices are recorded with the layer they were asked
// for; no processing module, no transmit mixer worker.
struct FakeEngineDeps {
  FakeEngineDeps() {
    parts.makeDevice = [this](webrtc::AudioDeviceModule::AudioLayer layer) {
      layers.push_back(static_cast<int>(layer));
      if (fail_device) return ::rtc::scoped_refptr<AudioDeviceModuleWrapper>();
      auto device =
          ::rtc::scoped_refptr<ParameterDevice>(new ::rtc::RefCountedObject<ParameterDevice>());
      device->result = 0;
      devices.push_back(device);
      return AudioDeviceModuleWrapper::create(device);
    };
    parts.initDevice = [](AudioDeviceModuleWrapper*) { return true; };
    parts.makeAudioState = [this](const ::rtc::scoped_refptr<webrtc::AudioMixer>&,
                                  const ::rtc::scoped_refptr<webrtc::AudioProcessing>&,
                                  const ::rtc::scoped_refptr<webrtc::AudioDeviceModule>&) {
      auto state =
          ::rtc::scoped_refptr<FakeAudioState>(new ::rtc::RefCountedObject<FakeAudioState>());
      states.push_back(state);
      return ::rtc::scoped_refptr<webrtc::AudioState>(state);
    };
  }

  AudioEngineParts parts;
  bool fail_device = false;
  std::vector<int> layers;
  std::vector<::rtc::scoped_refptr<ParameterDevice>> devices;
  std::vector<::rtc::scoped_refptr<FakeAudioState>> states;
};

MediaEngineConfig configWith(int32_t engine_type, bool processing, bool video) {
  MediaEngineConfig config;
  config.engineType = engine_type;
  config.enableAudioProcessing = processing;
  config.enableVideo = video;
  return config;
}

TEST(MediaEngineManagerTest, EngineTypeAndProcessingChooseTheEngines) {
  struct Case {
    int32_t engine_type;
    bool processing;
    bool video;
    bool full_audio;
    int32_t effective_type;
    bool full_video;
    bool device_left_on;
  };
  const Case cases[] = {
      {0, true, true, true, 0, true, true},      {0, true, false, true, 0, false, true},
      {0, false, true, false, 1, true, false},   {2, true, true, false, 2, false, true},
      {2, false, false, false, 1, false, false}, {1, true, true, false, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.engine_type << " " << c.processing << " " << c.video);
    FakeEngineDeps fakes;
    MediaEngineManagerImpl manager(fakes.parts);
    EXPECT_EQ(manager.engineType(), 1);
    EXPECT_EQ(manager.effectiveEngineType(), 1);
    EXPECT_FALSE(manager.audioEngine()->full());
    ASSERT_EQ(manager.initialize(configWith(c.engine_type, c.processing, c.video)), 0);
    EXPECT_TRUE(manager.initialized());
    EXPECT_EQ(manager.audioEngine()->full(), c.full_audio);
    EXPECT_EQ(manager.engineType(), c.engine_type);
    EXPECT_EQ(manager.effectiveEngineType(), c.effective_type);
    ASSERT_NE(manager.videoNodeFactory(), nullptr);
    EXPECT_EQ(manager.videoNodeFactory()->full(), c.full_video);
    EXPECT_EQ(manager.audioConfig().enableAudioDevice, c.device_left_on);
    EXPECT_NE(manager.eventLog(), nullptr);
    // Only the full engine has a core, playout switch and options.
    EXPECT_EQ(manager.audioState() != nullptr, c.full_audio);
    EXPECT_EQ(manager.audioEngine()->optionsManager() != nullptr, c.full_audio);
    EXPECT_EQ(manager.audioEngine()->deviceModule() != nullptr, true);
    EXPECT_EQ(fakes.devices.size(), c.full_audio ? 1u : 0u);
  }
}

TEST(MediaEngineManagerTest, AudioLayersReachTheDeviceOrBecomeTheDefault) {
  struct Case {
    int layer;
    int device_layer;
  };
  const Case cases[] = {{5, 5}, {6, 6}, {7, 7},  {8, 8},  {9, 9},
                        {0, 0}, {4, 0}, {10, 0}, {11, 0}, {-3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layer);
    FakeEngineDeps fakes;
    MediaEngineManagerImpl manager(fakes.parts);
    MediaEngineConfig config = configWith(0, true, false);
    config.admAudioLayer = c.layer;
    ASSERT_EQ(manager.initialize(config), 0);
    EXPECT_EQ(fakes.layers, std::vector<int>{c.device_layer});
  }
  // Without a device the layer is not used: no device module is asked for.
  FakeEngineDeps fakes;
  MediaEngineManagerImpl manager(fakes.parts);
  MediaEngineConfig config = configWith(0, true, false);
  config.enableAudioDevice = false;
  config.admAudioLayer = 6;
  ASSERT_EQ(manager.initialize(config), 0);
  EXPECT_TRUE(fakes.layers.empty());
  EXPECT_TRUE(manager.audioEngine()->full());
  EXPECT_NE(manager.audioState(), nullptr);
}

// The engine's own device set-up selects device 0 for playout and
// recording; a device that refuses it is kept with its default devices, one
// that does not initialise costs the engine.
TEST(MediaEngineManagerTest, TheEngineSelectsDeviceZeroOrKeepsTheDefault) {
  class RefusingDevice : public ParameterDevice {
   public:
    int32_t SetPlayoutDevice(uint16_t index) override {
      Record("SetPlayoutDevice", index);
      return -1;
    }
    int32_t Init() override {
      Record("Init");
      return init_result;
    }
    int32_t init_result = 0;
  };
  struct Case {
    bool refuse_device;
    int32_t init_result;
    int engine_result;
  };
  const Case cases[] = {{false, 0, 0}, {true, 0, 0}, {true, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.refuse_device << " " << c.init_result);
    FakeEngineDeps fakes;
    ::rtc::scoped_refptr<ParameterDevice> device;
    if (c.refuse_device) {
      auto refusing =
          ::rtc::scoped_refptr<RefusingDevice>(new ::rtc::RefCountedObject<RefusingDevice>());
      refusing->init_result = c.init_result;
      device = refusing;
    } else {
      device =
          ::rtc::scoped_refptr<ParameterDevice>(new ::rtc::RefCountedObject<ParameterDevice>());
    }
    device->result = 0;
    fakes.parts.makeDevice = [device](webrtc::AudioDeviceModule::AudioLayer) {
      return AudioDeviceModuleWrapper::create(device);
    };
    fakes.parts.initDevice = AudioEngineParts::production().initDevice;
    WebrtcAudioEngine engine(fakes.parts);
    AudioEngineConfig audio;
    EXPECT_EQ(engine.init(audio), c.engine_result);
    EXPECT_EQ(engine.deviceModule() != nullptr, c.engine_result == 0);
    EXPECT_EQ(device->Count("Init"), 1);
    EXPECT_EQ(device->Count("SetPlayoutDevice"), c.init_result == 0 ? 1 : 0);
    // Device 0 is selected for recording only after playout accepted it.
    EXPECT_EQ(device->Count("SetRecordingDevice"), c.refuse_device ? 0 : 1);
  }
}

TEST(MediaEngineManagerTest, DeviceParametersFromFactorAndOptions) {
  struct Case {
    float factor;
    bool factor_set;
    float device_factor;
    bool rate_set;
    int32_t rate;
    bool device_rate;
  };
  const Case cases[] = {
      {0.5f, true, 1.0f, false, 0, false},
      {2.5f, true, 2.5f, true, 0, false},
      {1.0f, false, 1.0f, true, 16000, true},
      {1.0f, true, 1.0f, true, 44100, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.factor << " " << c.rate);
    FakeEngineDeps fakes;
    WebrtcAudioEngine engine(fakes.parts);
    AudioEngineConfig audio;
    if (c.factor_set) audio.playoutBufferSizeFactor = c.factor;
    audio.configurationOptions.adm_audio_source = 7;
    if (c.rate_set) audio.configurationOptions.adm_input_sample_rate = c.rate;
    ASSERT_EQ(engine.init(audio), 0);
    ASSERT_EQ(fakes.devices.size(), 1u);
    ParameterDevice* device = fakes.devices[0].get();
    ASSERT_EQ(device->playout.size(), 1u);
    ASSERT_EQ(device->record.size(), 1u);
    ASSERT_TRUE(device->playout[0].BufferSizeFactor().has_value());
    EXPECT_FLOAT_EQ(*device->playout[0].BufferSizeFactor(), c.device_factor);
    EXPECT_EQ(device->record[0].third, absl::optional<int32_t>(7));
    EXPECT_EQ(device->record[0].sample_rate.has_value(), c.device_rate);
    if (c.device_rate) {
      EXPECT_EQ(*device->record[0].sample_rate, c.rate);
    }
  }
}

TEST(MediaEngineManagerTest, ApplicationAndConfigurationOptionsAreLayered) {
  FakeEngineDeps fakes;
  WebrtcAudioEngine engine(fakes.parts);
  AudioEngineConfig audio;
  audio.applicationOptions.audio_scenario = 3;
  audio.applicationOptions.adm_audio_source = 1;
  audio.configurationOptions.adm_audio_source = 6;
  ASSERT_EQ(engine.init(audio), 0);
  std::shared_ptr<IAudioOptionsManager> options = engine.optionsManager();
  ASSERT_NE(options, nullptr);
  // The configuration service's layer (2) is above the application's (4).
  EXPECT_EQ(options->currentOptions().adm_audio_source, std::optional<int32_t>(6));
  // Scenario 3 runs the "high_definition" strategy once the core is set: its
  // own id and 48 kHz recording (layer 3, above the application's).
  EXPECT_EQ(options->currentOptions().audio_scenario, std::optional<int32_t>(6));
  EXPECT_EQ(options->currentOptions().adm_input_sample_rate, std::optional<int32_t>(48000));
  EXPECT_EQ(fakes.devices[0]->record[0].third, absl::optional<int32_t>(6));
  EXPECT_EQ(options->applyLayer(7, AudioOptions()), -2);
  EXPECT_EQ(options->applyLayer(-1, AudioOptions()), -2);
}

// The application's options reach the engine's processing module through
// the options manager the engine hands out, and the engine's own
// configuration layer is applied once the core is built.
TEST(MediaEngineManagerTest, OptionsReachTheEnginesProcessingModuleAndTransmitMixer) {
  ::qovix::testing::LogCapture log;
  FakeEngineDeps fakes;
  fakes.parts.makeProcessing = [](bool) {
    return ::rtc::scoped_refptr<webrtc::AudioProcessing>(webrtc::ApmBuilder().Create());
  };
  std::shared_ptr<commons::BaseWorker> sender = ::qovix::testing::makeTestWorker("AudioSender");
  fakes.parts.txMixerWorker = [sender] { return sender; };
  auto engine_holder = std::make_unique<WebrtcAudioEngine>(fakes.parts);
  WebrtcAudioEngine& engine = *engine_holder;
  AudioEngineConfig audio;
  audio.configurationOptions.apm_enable_howling_control = true;
  ASSERT_EQ(engine.init(audio), 0);
  webrtc::AudioProcessing* apm = engine.engineCore()->processingModule();
  ASSERT_NE(apm, nullptr);
  EXPECT_TRUE(apm->effect_filters()->is_enabled());
  // The default scenario's processing.
  EXPECT_TRUE(apm->noise_suppression()->is_enabled());
  EXPECT_TRUE(apm->echo_cancellation()->is_enabled());

  AudioOptions options;
  options.audio_scenario = 2;  // "education": processing left to the application
  options.apm_enable_ns = false;
  options.apm_ns_level = 3;
  EXPECT_EQ(engine.optionsManager()->applyLayer(4, options), 0);
  EXPECT_FALSE(apm->noise_suppression()->is_enabled());
  EXPECT_EQ(apm->noise_suppression()->level(), 3);
  // The engine's real transmit mixer took the default scenario, then this one.
  EXPECT_EQ(log.count("[AMW]: setAudioScenario, scenario is 0"), 1);
  EXPECT_EQ(log.count("[AMW]: setAudioScenario, scenario is 2"), 1);
  engine_holder.reset();
  sender->stop();
}

TEST(MediaEngineManagerTest, AFailedEngineLeavesTheManagerUninitialised) {
  ::qovix::testing::LogCapture log;
  FakeEngineDeps fakes;
  fakes.fail_device = true;
  MediaEngineManagerImpl manager(fakes.parts);
  MediaEngineConfig config = configWith(0, true, true);
  config.enableWebrtcAec3 = true;
  EXPECT_EQ(manager.initialize(config), -1);
  EXPECT_FALSE(manager.initialized());
  // The engine held before stays: the constructed basic one.
  ASSERT_NE(manager.audioEngine(), nullptr);
  EXPECT_FALSE(manager.audioEngine()->full());
  EXPECT_EQ(manager.videoNodeFactory(), nullptr);
  EXPECT_EQ(manager.eventLog(), nullptr);
  EXPECT_EQ(
      log.count("[MEM]: Create audio engine failed, enableAudioProcessing 1, enableWebrtcAec3 1"),
      1);
}

TEST(MediaEngineManagerTest, CallBitratesAndControllerFactories) {
  FakeEngineDeps fakes;
  MediaEngineManagerImpl manager(fakes.parts);
  ASSERT_EQ(manager.initialize(configWith(0, true, true)), 0);
  CallCreateParams none;
  EXPECT_EQ(manager.createCall(none), nullptr);

  struct Case {
    int32_t start;
    int32_t max;
    int32_t expected_start;
  };
  const Case cases[] = {
      {300000, 250000, 250000}, {300000, -1, 300000}, {100000, 250000, 100000}, {0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << " " << c.max);
    CallCreateParams params;
    params.audio = true;
    params.minBitrateBps = 30000;
    params.startBitrateBps = c.start;
    params.maxBitrateBps = c.max;
    params.engineCore = manager.createAudioEngineCore(true, true, nullptr, false, 0, 0);
    std::shared_ptr<webrtc::Call> call = manager.createCall(params);
    ASSERT_NE(call, nullptr);
    auto* controller =
        static_cast<TransportControllerSendWrapper*>(call->GetSendTransportController());
    EXPECT_EQ(controller->startBitrateBps(), c.expected_start);
    EXPECT_EQ(controller->minBitrateBps(), 30000);
    EXPECT_EQ(controller->maxBitrateBps(), c.max);
    EXPECT_EQ(controller->eventLog(), manager.eventLog());
  }

  // Kind 0 and 3 make their factory once and reuse it; others get none.
  struct Kind {
    int32_t kind;
    bool has_factory;
  };
  const Kind kinds[] = {{0, true},  {0, true},  {3, true},  {3, true},
                        {1, false}, {2, false}, {4, false}, {-1, false}};
  webrtc::NetworkControllerFactory* first_qovix = nullptr;
  webrtc::NetworkControllerFactory* first_fixed = nullptr;
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.kind);
    CallCreateParams params;
    params.video = true;
    params.networkControllerKind = k.kind;
    std::shared_ptr<webrtc::Call> call = manager.createCall(params);
    ASSERT_NE(call, nullptr);
    webrtc::NetworkControllerFactory* factory =
        static_cast<TransportControllerSendWrapper*>(call->GetSendTransportController())
            ->networkControllerFactory();
    EXPECT_EQ(factory != nullptr, k.has_factory);
    webrtc::NetworkControllerFactory** first =
        k.kind == 0 ? &first_qovix : (k.kind == 3 ? &first_fixed : nullptr);
    if (first != nullptr) {
      if (*first == nullptr) *first = factory;
      EXPECT_EQ(factory, *first);
    }
  }
  EXPECT_NE(first_qovix, first_fixed);
}

// An output that takes everything; only whether a log accepts it matters.
class OpenOutput : public webrtc::EventLogOutput {
 public:
  bool IsOpen() const override { return true; }
  bool Write(const std::string&) override { return true; }
};

webrtc::NetworkControllerFactory* factoryOf(webrtc::Call* call) {
  return static_cast<TransportControllerSendWrapper*>(call->GetSendTransportController())
      ->networkControllerFactory();
}

TEST(MediaEngineManagerTest, CallsCarryTheEngineEventLog) {
  FakeEngineDeps fakes;
  MediaEngineManagerImpl manager(fakes.parts);
  CallCreateParams params;
  params.video = true;
  // Before initialize: one null log (it refuses outputs) for every call,
  // and one factory over it.
  std::shared_ptr<webrtc::Call> early = manager.createCall(params);
  std::shared_ptr<webrtc::Call> early_too = manager.createCall(params);
  ASSERT_NE(early, nullptr);
  ASSERT_NE(early->event_log(), nullptr);
  EXPECT_EQ(early_too->event_log(), early->event_log());
  EXPECT_EQ(factoryOf(early_too.get()), factoryOf(early.get()));
  EXPECT_FALSE(early->event_log()->StartLogging(std::make_unique<OpenOutput>()));

  // Initialised, the engine runs a real log and every call is made with it:
  // its configuration, its transport controller and a factory made over it.
  ASSERT_EQ(manager.initialize(configWith(0, true, true)), 0);
  webrtc::RtcEventLog* log = manager.eventLog();
  ASSERT_NE(log, nullptr);
  std::shared_ptr<webrtc::Call> call = manager.createCall(params);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->event_log(), log);
  auto* controller =
      static_cast<TransportControllerSendWrapper*>(call->GetSendTransportController());
  EXPECT_EQ(controller->eventLog(), log);
  EXPECT_NE(factoryOf(call.get()), factoryOf(early.get()));
  EXPECT_TRUE(log->StartLogging(std::make_unique<OpenOutput>()));
  log->StopLogging();

  // A new initialisation brings a new log and new factories; the earlier
  // call keeps its own.
  ASSERT_EQ(manager.initialize(configWith(0, true, true)), 0);
  std::shared_ptr<webrtc::Call> later = manager.createCall(params);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(later->event_log(), manager.eventLog());
  EXPECT_NE(factoryOf(later.get()), factoryOf(call.get()));
  EXPECT_EQ(controller->eventLog(), call->event_log());
  early.reset();
  early_too.reset();
  call.reset();
  // After release calls fall back to a null log again.
  manager.release();
  std::shared_ptr<webrtc::Call> after = manager.createCall(params);
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after->event_log(), later->event_log());
  EXPECT_FALSE(after->event_log()->StartLogging(std::make_unique<OpenOutput>()));
}

TEST(MediaEngineManagerTest, ACallOutlivesARepeatedInitialiseAndTheManager) {
  FakeEngineDeps fakes;
  auto manager = std::make_unique<MediaEngineManagerImpl>(fakes.parts);
  ASSERT_EQ(manager->initialize(configWith(0, true, false)), 0);
  CallCreateParams params;
  params.audio = true;
  params.engineCore = manager->createAudioEngineCore(true, true, nullptr, false, 0, 0);
  std::shared_ptr<webrtc::Call> call = manager->createCall(params);
  ASSERT_NE(call, nullptr);
  webrtc::RtcEventLog* first_log = manager->eventLog();
  ASSERT_EQ(manager->initialize(configWith(0, true, false)), 0);
  EXPECT_NE(manager->eventLog(), nullptr);
  auto* controller =
      static_cast<TransportControllerSendWrapper*>(call->GetSendTransportController());
  EXPECT_EQ(controller->eventLog(), first_log);
  manager.reset();
  // The call still has its log, factory and core.
  controller->eventLog()->Log(nullptr);
  EXPECT_NE(controller->networkControllerFactory(), nullptr);
  EXPECT_TRUE(call->CollectStats().receive_ssrcs.empty());
}

TEST(MediaEngineManagerTest, CoresStayValidOverARepeatedInitialise) {
  FakeEngineDeps fakes;
  MediaEngineManagerImpl manager(fakes.parts);
  ASSERT_EQ(manager.initialize(configWith(0, true, false)), 0);
  ::rtc::scoped_refptr<AudioStateWrapper> shared =
      manager.createAudioEngineCore(true, true, nullptr, false, 0, 0);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared.get(), manager.audioEngine()->engineCore().get());
  ::rtc::scoped_refptr<AudioStateWrapper> own =
      manager.createAudioEngineCore(false, true, nullptr, true, 16000, 1);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own.get(), shared.get());

  ASSERT_EQ(manager.initialize(configWith(0, true, false)), 0);
  ::rtc::scoped_refptr<AudioStateWrapper> again =
      manager.createAudioEngineCore(true, true, nullptr, false, 0, 0);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again.get(), shared.get());
  // The first engine's core still drives its device and audio state.
  ASSERT_EQ(fakes.devices.size(), 2u);
  EXPECT_EQ(fakes.devices[0]->callback.load(),
            static_cast<webrtc::AudioTransport*>(shared->transportWrapperOf()));
  // The old engine stopped its device's playout; the core still switches
  // its audio state.
  EXPECT_EQ(fakes.devices[0]->Count("StopPlayout"), 1);
  shared->SetPlayout(true);
  EXPECT_EQ(fakes.states[0]->Calls(), std::vector<std::string>{"SetPlayout(1)"});
  shared = nullptr;
  EXPECT_EQ(fakes.devices[0]->callback.load(), nullptr);
  EXPECT_EQ(fakes.devices[1]->callback.load(),
            static_cast<webrtc::AudioTransport*>(again->transportWrapperOf()));

  // A device without processing is refused; no processing without a device
  // is a private core.
  ::qovix::testing::LogCapture log;
  EXPECT_EQ(manager.createAudioEngineCore(true, false, nullptr, false, 0, 0), nullptr);
  EXPECT_NE(manager.createAudioEngineCore(false, false, nullptr, false, 0, 0), nullptr);
  EXPECT_EQ(log.count("[MEM]: invalid config enableAudioDevice 1, enableAudioProcessor 0"), 1);

  // The basic engine gives no shared core.
  ASSERT_EQ(manager.initialize(configWith(2, true, false)), 0);
  EXPECT_EQ(manager.createAudioEngineCore(true, true, nullptr, false, 0, 0), nullptr);
  EXPECT_NE(manager.createAudioEngineCore(false, true, nullptr, false, 0, 0), nullptr);
}

TEST(MediaEngineManagerTest, ReleaseLeavesNothingAndInstallReplacesTheStandIn) {
  FakeEngineDeps fakes;
  MediaEngineManagerImpl manager(fakes.parts);
  ASSERT_EQ(manager.initialize(configWith(0, true, true)), 0);
  // The audio tracks find the full engine's core and options.
  std::shared_ptr<IAudioTrackEngine> tracks = audioTrackEngine();
  ASSERT_NE(tracks, nullptr);
  EXPECT_EQ(tracks->audioState().get(), manager.audioEngine()->engineCore().get());
  EXPECT_EQ(tracks->optionsManager(), manager.audioEngine()->optionsManager());
  tracks.reset();
  // The basic engine has nothing for them.
  ASSERT_EQ(manager.initialize(configWith(2, true, true)), 0);
  EXPECT_EQ(audioTrackEngine(), nullptr);
  ASSERT_EQ(manager.initialize(configWith(0, true, true)), 0);
  EXPECT_NE(audioTrackEngine(), nullptr);
  manager.uninitialize();
  EXPECT_EQ(audioTrackEngine(), nullptr);
  EXPECT_FALSE(manager.initialized());
  EXPECT_EQ(manager.audioEngine(), nullptr);
  EXPECT_EQ(manager.videoNodeFactory(), nullptr);
  EXPECT_EQ(manager.audioState(), nullptr);
  manager.release();  // a second release does nothing

  installMediaEngineManager();
  std::shared_ptr<MediaEngineManager> made = makeMediaEngineManager();
  EXPECT_NE(dynamic_cast<MediaEngineManagerImpl*>(made.get()), nullptr);
  setMediaEngineManagerMaker(nullptr);
  made = makeMediaEngineManager();
  EXPECT_EQ(dynamic_cast<MediaEngineManagerImpl*>(made.get()), nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix

namespace qovix {
namespace rtc {
namespace {

// The real engine objects without a device: processing module, the media
// engine's audio state and the codec factories come together in a core.
TEST(MediaEngineManagerTest, TheRealPartsMakeADevicelessCore) {
  AudioEngineConfig audio;
  audio.enableAudioDevice = false;
  audio.enableWebrtcAec3 = true;
  auto engine = std::make_unique<WebrtcAudioEngine>(AudioEngineParts::production());
  ASSERT_EQ(engine->init(audio), 0);
  ::rtc::scoped_refptr<AudioStateWrapper> core = engine->engineCore();
  ASSERT_NE(core, nullptr);
  EXPECT_NE(core->engineAudioState(), nullptr);
  EXPECT_NE(core->processingModule(), nullptr);
  EXPECT_NE(core->encoderFactory(), nullptr);
  EXPECT_NE(core->decoderFactory(), nullptr);
  EXPECT_NE(engine->playbackMixer(), nullptr);
  EXPECT_EQ(engine->deviceModule()->inner(), nullptr);
  // Without a thread pool there is no transmit mixer worker.
  EXPECT_EQ(core->transmitMixer(), nullptr);
  engine.reset();
  // The core outlives its engine.
  EXPECT_NE(core->engineAudioTransport(), nullptr);
}

// Keeps the frames a processor's sinks see; the test waits on their count.
class FrameLog : public IAudioFrameSink {
 public:
  void onFrame(const webrtc::AudioFrame& frame) override {
    notifier.update([&] {
      const int16_t* pcm = frame.ReadSamples();
      samples.insert(samples.end(), pcm, pcm + frame.samples_per_channel_ * frame.num_channels_);
      rates.push_back(frame.sample_rate_hz_);
    });
  }
  testing::Notifier notifier;
  std::vector<int16_t> samples;  // GUARDED_BY(notifier)
  std::vector<int> rates;        // GUARDED_BY(notifier)
};

// With the file device chosen, the real engine's device is one: the WAV
// reaches the engine's recorded-frame processor sample for sample, and its
// playout lands in the speaker file at the device's rate. Without the
// choice, engines go back to the platform's device.
TEST(MediaEngineManagerTest, TheRealEngineRecordsAndPlaysThroughAChosenFileDevice) {
  testing::ScopedTempDir dir;
  webrtc::FileAudioDeviceConfig file;
  file.recordingFile = dir.path() + "/mic.wav";
  file.loopRecording = false;
  file.playoutFile = dir.path() + "/speaker.wav";
  file.playoutSampleRate = 32000;
  std::vector<int16_t> tone(4800);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] =
        static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / 16000));
  }
  {
    webrtc::WavWriter writer(file.recordingFile, 16000, 1);
    writer.WriteSamples(tone.data(), tone.size());
  }
  useFileAudioDevice(&file);
  AudioEngineConfig audio;
  auto engine = std::make_unique<WebrtcAudioEngine>(AudioEngineParts::production());
  ASSERT_EQ(engine->init(audio), 0);
  useFileAudioDevice(nullptr);
  ::rtc::scoped_refptr<AudioDeviceModuleWrapper> device = engine->deviceModule();
  ASSERT_NE(device, nullptr);
  ASSERT_NE(device->inner(), nullptr);
  char name[webrtc::AudioDeviceModule::kAdmMaxDeviceNameSize] = {};
  char guid[webrtc::AudioDeviceModule::kAdmMaxGuidSize] = {};
  ASSERT_EQ(device->RecordingDeviceName(0, name, guid), 0);
  EXPECT_STREQ(name, "file microphone");

  // Wired as a local audio track wires the recorded-frame processor.
  FrameLog recorded;
  engine->preApmProcessor()->addSink(&recorded);
  engine->audioTransport()->setRecordedFrameProcessor(engine->preApmProcessor().get());
  ASSERT_EQ(device->InitRecording(), 0);
  ASSERT_EQ(device->InitPlayout(), 0);
  ASSERT_EQ(device->StartRecording(), 0);
  ASSERT_EQ(device->StartPlayout(), 0);
  ASSERT_TRUE(recorded.notifier.waitUntil([&] { return recorded.samples.size() >= tone.size(); }));
  ASSERT_EQ(device->StopRecording(), 0);
  ASSERT_EQ(device->StopPlayout(), 0);
  engine->audioTransport()->setRecordedFrameProcessor(nullptr);
  engine->preApmProcessor()->removeSink(&recorded);
  {
    auto lock = recorded.notifier.lock();
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), recorded.samples.begin()));
    EXPECT_EQ(recorded.rates.front(), 16000);
  }
  engine.reset();

  std::ifstream in(file.playoutFile, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  webrtc::WavPcm played;
  ASSERT_TRUE(webrtc::parseWavPcm(bytes.data(), bytes.size(), &played));
  EXPECT_EQ(played.sampleRate, 32000);
  // Playout ran while the 300 ms file was recorded: whole 10 ms blocks.
  EXPECT_GE(played.samples.size(), 320u);
  EXPECT_EQ(played.samples.size() % 320, 0u);

  // The choice withdrawn, a new device is the platform's again (none here).
  auto plain = createAudioDeviceModuleForLayer(webrtc::AudioDeviceModule::kPlatformDefaultAudio);
  if (plain != nullptr) {
    char other[webrtc::AudioDeviceModule::kAdmMaxDeviceNameSize] = {};
    plain->RecordingDeviceName(0, other, guid);
    EXPECT_STRNE(other, "file microphone");
  }
}

// A 1 kHz tone the mixers pull at whatever rate they ask, preferring 16 kHz.
class ToneSource : public IAudioMixerSource {
 public:
  int GetAudioFrameWithInfo(int sample_rate_hz, webrtc::AudioFrame* frame) override {
    const size_t n = static_cast<size_t>(sample_rate_hz / 100);
    std::vector<int16_t> samples(n);
    for (size_t i = 0; i < n; ++i, ++phase_) {
      samples[i] = static_cast<int16_t>(
          8000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(phase_) / sample_rate_hz));
    }
    frame->Fill(0, samples.data(), n, sample_rate_hz, webrtc::AudioFrame::kNormalSpeech,
                webrtc::AudioFrame::kVadUnknown, 1);
    return kNormal;
  }
  int Ssrc() const override { return 7; }
  int PreferredSampleRate() const override { return 16000; }

 private:
  uint64_t phase_ = 0;
};

// The power share of 1 kHz in `pcm` from `from` on (whole periods), 0..1.
double kiloHertzShare(const std::vector<int16_t>& pcm, size_t from, int rate) {
  const size_t count =
      (pcm.size() - from) / static_cast<size_t>(rate / 100) * static_cast<size_t>(rate / 100);
  double s = 0, c = 0, total = 0;
  for (size_t i = 0; i < count; ++i) {
    const double x = pcm[from + i];
    s += x * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate);
    c += x * std::cos(2 * M_PI * 1000.0 * static_cast<double>(i) / rate);
    total += x * x;
  }
  return total <= 0 ? 0 : 2.0 * (s * s + c * c) / static_cast<double>(count) / total;
}

// A local source of the PCM-source playback mixer plays on the device
// through the receive mixer (so the echo canceller hears it as far end),
// and the receive mixer's rate reaches the transport wrapper; the device
// here is the wrapper's own callback, pulled as a device would.
TEST(MediaEngineManagerTest, ThePcmSourcePlaybackMixerPlaysThroughTheReceiveMixer) {
  AudioEngineConfig audio;
  audio.enableAudioDevice = false;
  WebrtcAudioEngine engine(AudioEngineParts::production());
  ASSERT_EQ(engine.init(audio), 0);
  ::rtc::scoped_refptr<AudioStateWrapper> core = engine.engineCore();
  ASSERT_NE(core, nullptr);
  ASSERT_NE(engine.rxMixer(), nullptr);
  EXPECT_EQ(engine.rxMixer(), core->rxMixer());
  IAudioSourceMixer* pcm_sources = core->pcmSourcePlaybackMixer();
  ASSERT_NE(pcm_sources, nullptr);

  const auto pull = [&](int blocks) {
    std::vector<int16_t> played;
    std::vector<int16_t> block(480);
    for (int k = 0; k < blocks; ++k) {
      size_t written = 0;
      int64_t elapsed = 0;
      int64_t ntp = 0;
      EXPECT_EQ(engine.audioTransport()->NeedMorePlayData(480, 2, 1, 48000, block.data(), written,
                                                          &elapsed, &ntp),
                0);
      played.insert(played.end(), block.begin(), block.begin() + static_cast<long>(written));
    }
    return played;
  };
  ToneSource tone;
  ASSERT_TRUE(pcm_sources->addSource(&tone));
  const std::vector<int16_t> played = pull(30);
  ASSERT_EQ(played.size(), 30u * 480u);
  EXPECT_GT(kiloHertzShare(played, 4800, 48000), 0.9);
  // The receive mixer settled on its source's rate and told the wrapper,
  // whose next pull the playback mixer makes at it.
  EXPECT_EQ(engine.audioTransport()->PreferredSampleRate(), 16000);
  pcm_sources->removeSource(&tone);
  const std::vector<int16_t> after = pull(5);
  EXPECT_TRUE(std::all_of(after.begin() + 960, after.end(), [](int16_t x) { return x == 0; }));
}

// A device-less core made with a device buffer is pulled through its fine
// buffer in any length: whole 10 ms blocks of the core's playout.
TEST(MediaEngineManagerTest, ADeviceBufferCoreIsPulledThroughItsFineBuffer) {
  MediaEngineManagerImpl manager;
  ::rtc::scoped_refptr<AudioStateWrapper> plain =
      manager.createAudioEngineCore(false, true, nullptr, false, 16000, 1);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->playoutFineBuffer(), nullptr);
  ::rtc::scoped_refptr<AudioStateWrapper> core =
      manager.createAudioEngineCore(false, true, nullptr, true, 16000, 1);
  ASSERT_NE(core, nullptr);
  std::shared_ptr<webrtc::FineAudioBuffer> fine = core->playoutFineBuffer();
  ASSERT_NE(fine, nullptr);
  ToneSource tone;
  ASSERT_TRUE(core->pcmSourcePlaybackMixer()->addSource(&tone));
  std::vector<int16_t> played;
  for (size_t length : {250u, 1000u, 37u, 2313u}) {
    std::vector<int16_t> chunk(length);
    fine->GetPlayoutData(chunk.data(), chunk.size(), 0);
    played.insert(played.end(), chunk.begin(), chunk.end());
    EXPECT_LT(fine->BufferedPlayoutSamples(), 160u);
  }
  EXPECT_GT(kiloHertzShare(played, 320, 16000), 0.9);
  core->pcmSourcePlaybackMixer()->removeSource(&tone);
}

// "rtc.aec3.enable" asks for AEC3, which the module lacks: the processing
// module comes with its desktop echo canceller on in its place, with the
// extended filter and delay-agnostic mode; without it the canceller is off.
TEST(MediaEngineManagerTest, DesktopEchoCancellerStandsInForAec3) {
  for (const bool aec3 : {false, true}) {
    SCOPED_TRACE(aec3);
    ::rtc::scoped_refptr<webrtc::AudioProcessing> processing =
        AudioEngineParts::production().makeProcessing(aec3);
    ASSERT_NE(processing, nullptr);
    const webrtc::ApmConfig config = processing->GetConfig();
    EXPECT_EQ(config.echo_canceller.enabled, aec3);
    EXPECT_FALSE(config.echo_canceller.mobile_mode);
    webrtc::EchoCancellation* aec = processing->echo_cancellation();
    EXPECT_EQ(aec->is_enabled(), aec3);
    EXPECT_EQ(aec->is_extended_filter_enabled(), aec3);
    EXPECT_EQ(aec->is_delay_agnostic_enabled(), aec3);
    EXPECT_FALSE(processing->echo_control_mobile()->is_enabled());
  }
}

// A call made with a video stream factory makes the media engine's real
// video streams: a receive stream opened through the call's builder
// receives for its SSRC in the call until it is handed back, and a packet
// for it is taken by the call.
TEST(MediaEngineManagerTest, ACallWithVideoStreamsMakesRealReceiveStreams) {
  FakeEngineDeps fakes;
  MediaEngineManagerImpl manager(fakes.parts);
  ASSERT_EQ(manager.initialize(configWith(0, true, true)), 0);
  CallCreateParams params;
  params.video = true;
  params.videoStreams = std::make_shared<VideoCallStreamFactory>();
  std::shared_ptr<webrtc::Call> call = manager.createCall(params);
  ASSERT_NE(call, nullptr);
  auto builder = std::make_shared<CallVideoStreamBuilder>(call, params.videoStreams);

  constexpr uint32_t kRemoteSsrc = 0x5151;
  webrtc::test::FakeDecoder decoder;
  webrtc::test::CountingRenderer renderer;
  webrtc::test::RtcpRecorder rtcp;
  webrtc::VideoReceiveStream::Config config(&rtcp);
  webrtc::VideoReceiveStream::Decoder entry;
  entry.decoder = &decoder;
  entry.payload_type = 107;
  entry.payload_name = "H264";
  config.decoders.push_back(entry);
  config.renderer = &renderer;
  config.rtp.remote_ssrc = kRemoteSsrc;
  config.rtp.local_ssrc = 0x6262;

  // Refused before the call sees it: no renderer, no remote SSRC.
  webrtc::VideoReceiveStream::Config no_renderer = config;
  no_renderer.renderer = nullptr;
  EXPECT_EQ(builder->createVideoReceiveStream(no_renderer, VideoStreamFlags()), nullptr);
  webrtc::VideoReceiveStream::Config no_ssrc = config;
  no_ssrc.rtp.remote_ssrc = 0;
  EXPECT_EQ(builder->createVideoReceiveStream(no_ssrc, VideoStreamFlags()), nullptr);
  EXPECT_TRUE(call->CollectStats().receive_ssrcs.empty());

  IEngineVideoReceiveStream* stream = builder->createVideoReceiveStream(config, VideoStreamFlags());
  ASSERT_NE(stream, nullptr);
  stream->start();
  EXPECT_EQ(call->CollectStats().receive_ssrcs, std::vector<uint32_t>{kRemoteSsrc});

  // An RTP packet of the stream's SSRC is delivered; another SSRC is not.
  auto packet_of = [](uint32_t ssrc) {
    std::vector<uint8_t> bytes = {0x80,
                                  107,
                                  0x00,
                                  0x01,
                                  0,
                                  0,
                                  0x10,
                                  0x00,
                                  static_cast<uint8_t>(ssrc >> 24),
                                  static_cast<uint8_t>(ssrc >> 16),
                                  static_cast<uint8_t>(ssrc >> 8),
                                  static_cast<uint8_t>(ssrc),
                                  0x65,
                                  0x88,
                                  0x80,
                                  0x40};
    return ::rtc::SharedByteBuffer(bytes.data(), bytes.size());
  };
  EXPECT_EQ(builder->receiver()->deliverPacket(2, packet_of(kRemoteSsrc), -1, nullptr), 0);
  EXPECT_NE(builder->receiver()->deliverPacket(2, packet_of(kRemoteSsrc + 1), -1, nullptr), 0);

  builder->destroyVideoReceiveStream(stream);
  EXPECT_TRUE(call->CollectStats().receive_ssrcs.empty());
  // A stream the builder does not know is left alone.
  builder->destroyVideoReceiveStream(stream);
  builder.reset();
  call.reset();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
