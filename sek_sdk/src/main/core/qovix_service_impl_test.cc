#include "sek_sdk/src/main/core/qovix_service_impl.h"

#include <spdlog/spdlog.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"
#include "sek_sdk/src/facilities/event_bus/event_bus.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/core/local_user.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/log_lines.h"
#include "testing/service_fakes/service_fakes.h"

namespace qovix {
namespace base {
namespace {

using testing::ServiceFakes;

class QovixServiceTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Leave no service behind for the next test of the process.
    for (QovixService* service = QovixService::getInstance(); service != nullptr;
         service = QovixService::getInstance()) {
      service->release();
    }
  }

  ServiceFakes fakes_;
};

// One row per step of a service's life; each step checks its answer and the
// service's state after it.
enum class Step {
  kInitialize,      // initialize() with a default configuration
  kRelease,         // release()
  kDropContext,     // no application context from now on
  kRestoreContext,  // the context comes back
  kFailEngine,      // the media engine's start fails with -11 from now on
  kHealEngine,      // and succeeds again
};

struct Expect {
  Step step;
  int result;
  int references;  // after the step; -1 when the service is gone
  bool initialized;
};

struct LifeCase {
  const char* name;
  std::vector<Expect> steps;
};

TEST_F(QovixServiceTest, LifeTable) {
  const LifeCase cases[] = {
      {"init twice, release twice",
       {{Step::kInitialize, 0, 1, true},
        {Step::kInitialize, 0, 2, true},
        {Step::kRelease, 0, 1, true},
        {Step::kRelease, 0, -1, false}}},
      {"no context, then a context",
       {{Step::kDropContext, 0, 0, false},
        {Step::kInitialize, -2, 1, false},
        {Step::kRestoreContext, 0, 1, false},
        {Step::kInitialize, 0, 2, true},
        {Step::kRelease, 0, 1, true},
        {Step::kRelease, 0, -1, false}}},
      {"failed engine start rolls back, the next start succeeds",
       {{Step::kFailEngine, 0, 0, false},
        {Step::kInitialize, -11, 1, false},
        {Step::kHealEngine, 0, 1, false},
        {Step::kInitialize, 0, 2, true},
        {Step::kRelease, 0, 1, true},
        {Step::kRelease, 0, -1, false}}},
      {"release without initialize tears down", {{Step::kRelease, 0, -1, false}}},
  };
  for (const LifeCase& c : cases) {
    SCOPED_TRACE(c.name);
    QovixService* service = createQovixService();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(createQovixService(), service) << "a second create gives the same service";
    EXPECT_EQ(service->referenceCount(), 0) << "create adds no reference";
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Expect& e = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      int result = 0;
      switch (e.step) {
        case Step::kInitialize:
          result = service->initialize(QovixServiceConfiguration());
          break;
        case Step::kRelease:
          result = service->release();
          break;
        case Step::kDropContext:
          fakes_.dropContext();
          break;
        case Step::kRestoreContext:
          fakes_.restoreContext();
          break;
        case Step::kFailEngine:
          fakes_.engineResult = -11;
          break;
        case Step::kHealEngine:
          fakes_.engineResult = 0;
          break;
      }
      EXPECT_EQ(result, e.result);
      if (e.references < 0) {
        EXPECT_EQ(QovixService::getInstance(), nullptr);
        continue;
      }
      ASSERT_EQ(QovixService::getInstance(), service);
      EXPECT_EQ(service->referenceCount(), e.references);
      EXPECT_EQ(service->isInitialized(), e.initialized);
      // Nothing of a failed start is left behind.
      EXPECT_EQ(service->getBaseContext() != nullptr, e.initialized);
      EXPECT_EQ(service->getConfigService() != nullptr, e.initialized);
      EXPECT_EQ(service->getExtensionControl() != nullptr, e.initialized);
    }
    EXPECT_EQ(fakes_.configServicesMade.load(), fakes_.configServicesDestroyed.load());
    EXPECT_EQ(fakes_.extensionsMade.load(), fakes_.extensionsReleased.load());
    QovixService* fresh = createQovixService();
    ASSERT_NE(fresh, nullptr) << "a fresh service after the last release";
    EXPECT_EQ(fresh->referenceCount(), 0);
    fresh->release();
  }
}

TEST_F(QovixServiceTest, ConcurrentInitializeGetsMinusThree) {
  QovixService* service = createQovixService();
  fakes_.holdEngineStart = true;
  int first = 1;
  std::thread starter([&] { first = service->initialize(QovixServiceConfiguration()); });
  fakes_.engineEntered.wait(-1);
  // The first call is inside its start on the major worker.
  EXPECT_EQ(service->initialize(QovixServiceConfiguration()), -3);
  fakes_.releaseEngineStart.set();
  starter.join();
  EXPECT_EQ(first, 0);
  EXPECT_TRUE(service->isInitialized());
  EXPECT_EQ(service->referenceCount(), 2) << "the refused call keeps its reference";
  EXPECT_EQ(service->release(), 0);
  EXPECT_EQ(QovixService::getInstance(), service);
  EXPECT_EQ(service->release(), 0);
  EXPECT_EQ(QovixService::getInstance(), nullptr);
}

TEST_F(QovixServiceTest, MissingContextIsLogged) {
  QovixService* service = createQovixService();
  fakes_.dropContext();
  {
    testing::LogCapture capture;
    EXPECT_EQ(service->initialize(QovixServiceConfiguration()), -2);
    EXPECT_EQ(
        capture.count(
            "[AGS] The caller must supply the android context to complete initialize service"),
        1);
  }
  // Without any provider installed there is no context either.
  platform::setContextProvider(nullptr);
  EXPECT_EQ(service->initialize(QovixServiceConfiguration()), -2);
  EXPECT_EQ(service->referenceCount(), 2);
  service->release();
  service->release();
}

TEST_F(QovixServiceTest, InitializeFillsInTheEngineDefaults) {
  QovixService* service = createQovixService();
  QovixServiceConfiguration config;
  config.enableAudioProcessor = false;
  config.enableAudioDevice = true;
  config.enableVideo = true;
  config.appId = "demo-app";
  config.audioScenario = 5;
  config.useStringUid = true;
  fakes_.cds = {{"rtc.audio.admlayer", "3"}, {"rtc.audio.playbufsize_factor", "1.5"}};
  ASSERT_EQ(service->initialize(config), 0);

  rtc::MediaEngineConfig engine = fakes_.lastEngineConfig();
  EXPECT_EQ(engine.engineType, 0);
  EXPECT_EQ(engine.minBitrateBps, 0);
  EXPECT_EQ(engine.startBitrateBps, 300000);
  EXPECT_EQ(engine.maxBitrateBps, 22800000);
  EXPECT_FALSE(engine.enableAudioProcessing);
  EXPECT_TRUE(engine.enableAudioDevice);
  EXPECT_TRUE(engine.enableVideo);
  EXPECT_EQ(engine.audioScenario, 5);
  EXPECT_EQ(engine.admAudioLayer, 3);
  EXPECT_EQ(engine.playoutBufferSizeFactor, 1.5f);
  EXPECT_EQ(service->getAppId(), "demo-app");
  EXPECT_TRUE(service->getUseStringUid());
  ASSERT_NE(service->getBaseContext(), nullptr);
  EXPECT_EQ(service->getBaseContext()->config().areaCode, 0xFFFFFFFFu);
  EXPECT_NE(service->getMajorEventBase(), nullptr);
  auto manager = rtc::RtcGlobals::instance().mediaEngineManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->effectiveEngineType(), 1) << "no audio processing: engine type 1";
  EXPECT_EQ(fakes_.collectors().back()->starts.load(), 1);
  service->release();
}

TEST_F(QovixServiceTest, ConfigurationNumbersThatDoNotParseAreLeftOut) {
  QovixService* service = createQovixService();
  fakes_.cds = {{"rtc.audio.admlayer", "3x"}, {"rtc.audio.playbufsize_factor", "nan"}};
  QovixServiceConfigEx config;
  config.engineType = 2;
  config.bitrateConstraints = {100, 200, 300};
  config.areaCode = 4;
  ASSERT_EQ(service->initializeEx(config), 0);
  rtc::MediaEngineConfig engine = fakes_.lastEngineConfig();
  EXPECT_FALSE(engine.admAudioLayer.has_value());
  EXPECT_FALSE(engine.playoutBufferSizeFactor.has_value());
  EXPECT_EQ(engine.engineType, 2);
  EXPECT_EQ(engine.minBitrateBps, 100);
  EXPECT_EQ(engine.startBitrateBps, 200);
  EXPECT_EQ(engine.maxBitrateBps, 300);
  service->release();
}

TEST_F(QovixServiceTest, Aec3FollowsTheExactTdsValue) {
  struct Case {
    const char* value;
    bool enabled;
    const char* line;
  };
  const Case cases[] = {
      {"true", true, "[AGS]: cds value found for aec3 : true"},
      {"false", false, "[AGS]: cds value found for aec3 : false"},
      {"True", false, "[AGS]: no TDS value found for aec3"},
      {"", false, "[AGS]: no TDS value found for aec3"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string folder = fakes_.useConfigFolder("aec3-" + std::to_string(n++));
    fakes_.tds = {{"tag.audio_aec/0/rtc.aec3.enable", c.value}};
    QovixService* service = createQovixService();
    ASSERT_EQ(service->initialize(QovixServiceConfiguration()), 0);
    EXPECT_EQ(fakes_.lastEngineConfig().enableWebrtcAec3, c.enabled);
    service->release();
    spdlog::shutdown();
    std::string log = testing::readFile(folder + "/qovixsdk.log");
    EXPECT_EQ(testing::countOf(log, c.line), 1) << log;
  }
}

// The encoders' remote tuning reads the service's own documents while it is
// initialised, and nothing after.
TEST_F(QovixServiceTest, EncoderTuningReadsTheServiceDocumentsWhileInitialized) {
  fakes_.cds = {{"rtc.video.degradation_preference", "2"}};
  fakes_.tds = {{"tag.video_codec/0/engine.video.enable_hw_decoder", "false"}};
  EXPECT_EQ(rtc::VideoEncoderNode::installedRemoteConfig(), nullptr);
  QovixService* service = createQovixService();
  ASSERT_EQ(service->initialize(QovixServiceConfiguration()), 0);
  std::shared_ptr<rtc::VideoEncoderNode::IRemoteConfig> tuning =
      rtc::VideoEncoderNode::installedRemoteConfig();
  ASSERT_NE(tuning, nullptr);
  EXPECT_EQ(tuning->cdsValue("rtc.video.degradation_preference"), "2");
  EXPECT_EQ(tuning->cdsValue("engine.video.enable_hw_decoder"), "");
  EXPECT_EQ(tuning->tdsValue("tag.video_codec", "engine.video.enable_hw_decoder"), "false");
  service->release();
  EXPECT_EQ(rtc::VideoEncoderNode::installedRemoteConfig(), nullptr);
}

TEST_F(QovixServiceTest, LogFilesAndVersionLinesInTheConfigFolder) {
  QovixService* service = createQovixService();
  ASSERT_EQ(service->initialize(QovixServiceConfiguration()), 0);
  EXPECT_TRUE(commons::getLogger()->enabled());
  service->release();
  EXPECT_FALSE(commons::getLogger()->enabled()) << "the last release closes the log";
  spdlog::shutdown();
  std::string log = testing::readFile(fakes_.configDir() + "/qovixsdk.log");
  EXPECT_EQ(testing::countOf(log, "[AGS]: Qovix SDK ver 1.1.2 build 70376"), 1) << log;
  EXPECT_EQ(testing::countOf(log, "[AGS]: Qovix SDK git ver: and branch:"), 1) << log;
  EXPECT_EQ(testing::countOf(log, "[BS]: base context ready"), 1) << log;
  std::ifstream api(fakes_.configDir() + "/qovixapi.log");
  EXPECT_TRUE(api.good()) << "the API log sits beside the main one";
}

TEST_F(QovixServiceTest, StartTurnsPlayoutOnWhenTheEngineHasAudio) {
  fakes_.withAudioState = true;
  QovixService* service = createQovixService();
  ASSERT_EQ(service->initialize(QovixServiceConfiguration()), 0);
  EXPECT_EQ(fakes_.audioState()->playout.load(), 1);
  service->release();
}

TEST_F(QovixServiceTest, TeardownWindsTheGlobalsDownAndReleasesUnflaggedWorkers) {
  QovixService* service = createQovixService();
  ASSERT_EQ(service->initialize(QovixServiceConfiguration()), 0);
  commons::ThreadPool* pool = commons::utilitiesContext()->threadPool.get();
  std::shared_ptr<commons::BaseWorker> transient = pool->getOrCreateWorker("TransientWorker", 0);
  std::shared_ptr<commons::BaseWorker> kept = pool->getOrCreateWorker("KeptWorker", 1);
  auto collector = fakes_.collectors().back();
  auto manager = fakes_.managers().back();
  service->release();
  EXPECT_EQ(collector->stops.load(), 1);
  EXPECT_EQ(manager->uninitializeCalls.load(), 1);
  EXPECT_EQ(rtc::RtcGlobals::instance().mediaEngineManager(), nullptr);
  EXPECT_FALSE(transient->isValid());
  EXPECT_TRUE(kept->isValid());
  EXPECT_FALSE(rtc::RtcGlobals::instance().mediaEngineLogSinkAttached());
}

class CountedAttachment : public commons::EventBusAttachment {
 public:
  void addRef() override { ++count; }
  void release() override { --count; }
  std::atomic<int> count{0};
};

TEST_F(QovixServiceTest, ServiceHoldsTheBusObjectWhileInitialized) {
  QovixService* service = createQovixService();
  CountedAttachment object;
  std::shared_ptr<commons::EventBus> bus = commons::processEventBus();
  ASSERT_NE(bus, nullptr);
  bus->setAttachment(&object);
  ASSERT_EQ(service->initialize(QovixServiceConfiguration()), 0);
  EXPECT_EQ(object.count.load(), 2);
  service->release();
  EXPECT_EQ(object.count.load(), 1);
  bus->setAttachment(nullptr);
  EXPECT_EQ(object.count.load(), 0);
}

TEST_F(QovixServiceTest, ConnectionsGetIdsInOrderAndLeaveTheRegistry) {
  QovixService* service = createQovixService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->createRtcConnection(rtc::RtcConnectionConfiguration()), nullptr);
  EXPECT_EQ(service->createRtcConnectionEx(rtc::RtcConnectionConfigurationEx()), nullptr);
  EXPECT_EQ(service->nextConnectionId(), 0u) << "nothing made before initialisation";
  ASSERT_EQ(service->initialize(QovixServiceConfiguration()), 0);

  rtc::RtcConnectionConfiguration playout;
  rtc::RtcConnectionConfigurationEx silent;
  silent.enableAudioRecordingOrPlayout = false;
  std::shared_ptr<rtc::IRtcConnection> first = service->createRtcConnection(playout);
  std::shared_ptr<rtc::IRtcConnection> second = service->createRtcConnectionEx(silent);
  std::shared_ptr<rtc::IRtcConnection> third = service->createRtcConnection(playout);
  ASSERT_TRUE(first && second && third);
  EXPECT_EQ(first->getConnId(), 0u);
  EXPECT_EQ(second->getConnId(), 1u);
  EXPECT_EQ(third->getConnId(), 2u);
  EXPECT_EQ(service->findConnectionByRecordingOrPlayout(true), first);
  EXPECT_EQ(service->findConnectionByRecordingOrPlayout(false), second);

  testing::LogLines lines;
  EXPECT_EQ(service->registerConnection(1, second, false), -1);
  EXPECT_EQ(lines.count("[AGS] Register duplicated connection", commons::kLogWarning), 1);
  EXPECT_EQ(service->registerConnection(7, nullptr, true), -2);
  // A second entry for the first connection outlives it: once its last
  // reference is gone it is not handed out again.
  EXPECT_EQ(service->registerConnection(9, first, true), 0);
  first.reset();
  EXPECT_EQ(service->findConnectionByRecordingOrPlayout(true), third);
  third.reset();
  EXPECT_EQ(service->findConnectionByRecordingOrPlayout(true), nullptr);
  EXPECT_EQ(service->unregisterConnection(9), 0);
  EXPECT_EQ(service->unregisterConnection(9), -1);
  EXPECT_EQ(lines.count("[AGS] Unregister non-exist connection id 9", commons::kLogWarning), 1);
  // The destroyed connections left on their own.
  EXPECT_EQ(service->unregisterConnection(0), -1);
  EXPECT_EQ(service->unregisterConnection(2), -1);
  second.reset();
  service->release();
}

// Which local user the service's connections get: the real one unless a
// maker is installed, and an installed maker (even one that makes nothing)
// wins until it is removed.
TEST_F(QovixServiceTest, ConnectionsGetTheRealLocalUserUnlessAMakerIsInstalled) {
  enum class Maker { kNone, kNothing, kReal };
  struct Case {
    const char* name;
    Maker maker;
    bool real;
  };
  const Case cases[] = {
      {"no maker installed", Maker::kNone, true},
      {"a maker that makes nothing", Maker::kNothing, false},
      {"the real maker installed", Maker::kReal, true},
  };
  QovixService* service = createQovixService();
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(service->initialize(QovixServiceConfiguration()), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.maker == Maker::kNothing) {
      rtc::setLocalUserMaker([](const rtc::LocalUserConfig&) { return nullptr; });
    } else if (c.maker == Maker::kReal) {
      rtc::installLocalUserImpl();
    }
    rtc::RtcConnectionConfigurationEx config;
    config.clientRoleType = 1;
    std::shared_ptr<rtc::IRtcConnection> made = service->createRtcConnectionEx(config);
    rtc::setLocalUserMaker(nullptr);
    auto* connection = dynamic_cast<rtc::RtcConnectionImpl*>(made.get());
    ASSERT_NE(connection, nullptr);
    rtc::IConnectionLocalUser* user = connection->getLocalUser();
    if (!c.real) {
      EXPECT_EQ(user, nullptr);
      continue;
    }
    ASSERT_NE(user, nullptr);
    auto* impl = dynamic_cast<rtc::LocalUserImpl*>(user->localUser());
    ASSERT_NE(impl, nullptr);
    EXPECT_EQ(impl->getUserRole(), 1);
    // Made over the connection's call context, so subscriptions have a peer
    // manager to go to.
    EXPECT_NE(user->peerManager(), nullptr);
  }
  service->release();
}

}  // namespace
}  // namespace base
}  // namespace qovix
