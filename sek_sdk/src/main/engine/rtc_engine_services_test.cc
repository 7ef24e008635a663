// What an initialised engine puts into the process's services: its builtin
// extension provider in the extension control, the application's consent to
// remote audio dumps in the diagnostic service, the local users'
// diagnostics uploader and the service's audio track makers.

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_service_settings.h"
#include "sek_sdk/src/main/core/diagnostic_service.h"
#include "sek_sdk/src/main/core/extension_control_impl.h"
#include "sek_sdk/src/main/core/local_user_services.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

class QuietHandler : public IRtcEngineEventHandler {};

class RtcEngineServicesTest : public ::testing::Test {
 protected:
  RtcEngineServicesTest() : folder_("qovix_engine_services") {
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
  }
  ~RtcEngineServicesTest() override {
    releaseEngine();
    // The consent is the process's; the next test starts without it.
    RtcGlobals::instance().enableRemoteDumps(false);
    setStatsServiceSettings(StatsServiceSettings());
    platform::setContextProvider(nullptr);
  }
  int startEngine() {
    releaseEngine();
    RtcEngineContextEx context;
    context.eventHandler = &handler_;
    context.appId = "f0e1d2c3b4a5968778695a4b3c2d1e0f";
    engine_ = new RtcEngineImpl();
    return engine_->initializeEx(context);
  }
  void releaseEngine() {
    if (engine_ != nullptr) engine_->release(true);
    engine_ = nullptr;
  }
  // A remote command for every joined connection, as the statistics
  // service's debug request makes it.
  static int remoteDump() {
    std::shared_ptr<DiagnosticService> service = RtcGlobals::instance().diagnosticService();
    if (!service) return -100;
    return service->startAudioFrameDump(nullptr, nullptr, "tx_mixer", "uuid-1", "pw", 1000, false)
        .result();
  }

  ::qovix::testing::ScopedTempDir folder_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  QuietHandler handler_;
  RtcEngineImpl* engine_ = nullptr;
};

TEST_F(RtcEngineServicesTest, TheEngineRegistersItsBuiltinProvider) {
  ASSERT_EQ(startEngine(), 0);
  ExtensionControlImpl* control = ExtensionControlImpl::getInstance();
  ASSERT_NE(control, nullptr);
  qovix_refptr<IExtensionProvider> builtin = control->findExtension(kBuiltinExtensionVendor);
  ASSERT_TRUE(builtin);
  EXPECT_TRUE(builtin->createVideoFilter("beauty"));
  EXPECT_TRUE(builtin->createVideoSink("file"));
  EXPECT_FALSE(builtin->createVideoFilter("sharpen"));
}

TEST_F(RtcEngineServicesTest, LocalUsersGetTheDiagnosticsUploaderUnlessOneIsInstalled) {
  LocalUserServices services = localUserServices();
  services.makeDiagUploader = nullptr;
  setLocalUserServices(services);
  ASSERT_EQ(startEngine(), 0);
  EXPECT_TRUE(localUserServices().makeDiagUploader) << "debug commands would reach nothing";
  releaseEngine();

  // A maker someone installed stays, and the engine's local user is made
  // with it.
  int made = 0;
  services = localUserServices();
  services.makeDiagUploader = [&made](LocalUserImpl*, CallContext*) {
    ++made;
    return std::unique_ptr<IDiagUploader>();
  };
  setLocalUserServices(services);
  EXPECT_EQ(startEngine(), 0);  // not ASSERT: the maker must go before `made`
  releaseEngine();
  EXPECT_GE(made, 1);
  services = localUserServices();
  services.makeDiagUploader = nullptr;
  setLocalUserServices(services);
}

TEST_F(RtcEngineServicesTest, TheEngineInstallsTheMicrophoneAndPcmTrackMakers) {
  // Without them the service's microphone and pushed-PCM tracks are null and
  // a connection publishes no audio.
  setServiceTrackMakers({});
  ASSERT_EQ(startEngine(), 0);
  EXPECT_TRUE(serviceTrackMakers().recorderAudioTrack);
  EXPECT_TRUE(serviceTrackMakers().pcmAudioTrack);
  releaseEngine();

  // Makers someone installed before the engine stay.
  int made = 0;
  ServiceTrackMakers mine;
  mine.recorderAudioTrack = [&made] {
    ++made;
    return qovix_refptr<ILocalAudioTrack>();
  };
  setServiceTrackMakers(mine);
  ASSERT_EQ(startEngine(), 0);
  ASSERT_TRUE(serviceTrackMakers().recorderAudioTrack);
  EXPECT_EQ(serviceTrackMakers().recorderAudioTrack(), nullptr);
  EXPECT_EQ(made, 1);
  EXPECT_TRUE(serviceTrackMakers().pcmAudioTrack);
  releaseEngine();
  setServiceTrackMakers({});
}

TEST_F(RtcEngineServicesTest, TheStatsServiceOpensOnlyWithTheApplicationsSecret) {
  RtcEngineImpl idle;
  EXPECT_EQ(idle.enableStatsService(true, "sixteen-bytes-ok"), -7) << "not initialised";
  ASSERT_EQ(startEngine(), 0);
  EXPECT_FALSE(statsServiceSettings().enabled) << "off by default";
  struct Case {
    const char* name;
    bool enabled;
    const char* secret;
    int result;
    bool open;
  } cases[] = {
      {"no secret", true, nullptr, -2, false},
      {"fifteen bytes", true, "fifteen-bytes!!", -2, false},
      {"sixteen bytes", true, "sixteen-bytes-ok", 0, true},
      {"a short one keeps the open service", true, "short", -2, true},
      {"off", false, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(engine_->enableStatsService(c.enabled, c.secret), c.result);
    EXPECT_EQ(statsServiceSettings().enabled, c.open);
    EXPECT_EQ(statsServiceSettings().secret, c.open ? "sixteen-bytes-ok" : "");
  }
  // Its audio dumps follow the remote-dump consent, given before or after.
  ASSERT_EQ(engine_->enableRemoteDumps(true), 0);
  EXPECT_TRUE(statsServiceSettings().allowAudioDumps);
  ASSERT_EQ(engine_->enableStatsService(true, "sixteen-bytes-ok"), 0);
  EXPECT_TRUE(statsServiceSettings().allowAudioDumps);
  ASSERT_EQ(engine_->enableRemoteDumps(false), 0);
  EXPECT_FALSE(statsServiceSettings().allowAudioDumps);
  EXPECT_TRUE(statsServiceSettings().enabled);
}

TEST_F(RtcEngineServicesTest, RemoteDumpsNeedTheApplicationsConsent) {
  RtcEngineImpl idle;
  EXPECT_EQ(idle.enableRemoteDumps(true), -7) << "not initialised";
  EXPECT_FALSE(RtcGlobals::instance().remoteDumpsEnabled());

  ASSERT_EQ(startEngine(), 0);
  EXPECT_EQ(remoteDump(), -4) << "off by default";
  ASSERT_EQ(engine_->enableRemoteDumps(true), 0);
  EXPECT_TRUE(RtcGlobals::instance().remoteDumpsEnabled());
  EXPECT_EQ(remoteDump(), 0) << "no connection joined: nothing to dump, nothing refused";
  ASSERT_EQ(engine_->enableRemoteDumps(false), 0);
  EXPECT_EQ(remoteDump(), -4);

  // The consent outlives the diagnostic service it reached: the next start
  // of the globals makes a new one that has it too.
  ASSERT_EQ(engine_->enableRemoteDumps(true), 0);
  releaseEngine();
  EXPECT_EQ(remoteDump(), -4) << "the inert service after the wind-down";
  ASSERT_EQ(startEngine(), 0);
  EXPECT_EQ(remoteDump(), 0);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
