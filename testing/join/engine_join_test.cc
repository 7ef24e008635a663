// The engine facade end to end: engine A in this process and a second engine
// in a child process (engine_join_peer, on the public facade only) join one
// channel through the loopback access point, gateway and relay stand-ins,
// see each other come and go, and A joins again. The token, the app id and
// the media master key both engines encrypt with are canaries: no log of
// either may show them in the clear.

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/main/core/extension_control.h"
#include "sek_sdk/src/main/core/media_node_factory.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/core/qovix_service_observer.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/net/deployment/deployment_settings.h"
#include "spdlog/spdlog.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/join_fixture.h"
#include "testing/log_canary/log_canary.h"
#include "testing/media_node_fakes/media_node_fakes.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/test_environment.h"
#include "testing/tls_server/test_certificates.h"

namespace qovix {
namespace testing {
namespace {

constexpr char kCanaryToken[] = "006cnryTok4Hq2Zt5Wp9Lm3Xv8Bn4Rd1F";
constexpr char kCanaryMasterKey[] = "mk-cnry8Tq3Vw6Zr1Ys";

std::string peerPath() { return buildDir() + "/testing/join/engine_join_peer"; }

// The log's warning and error lines, for a failure message.
std::string logTrouble(const std::string& file) {
  return logLinesWith(file, {"rror", "fail", "[CON]"});
}

std::string joinLine(uint32_t uid) {
  return "join " + std::string(kEngineChannel) + " " + std::to_string(uid);
}

TEST(EngineJoinTest, FacadeJoinsChildEngineSeesItGoAndRejoins) {
  ScopedTempDir folder("qovix_engine_join");
  ScopedTempDir peer_folder("qovix_engine_join_peer");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  LogCanary canary;
  ASSERT_TRUE(canary.plant("token", kCanaryToken));
  ASSERT_TRUE(canary.plant("appId", kEngineAppId));
  ASSERT_TRUE(canary.plant("master key", kCanaryMasterKey));
  {
    ProviderScope provider(folder.path());
    EngineEventRecorder handler;
    EngineEventRecorder extra;
    rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->initializeEx(engineContextFor(&handler, kEngineAppId)), 0);
    ASSERT_EQ(engine->setEncryptionMode("aes-128-gcm"), 0);
    ASSERT_EQ(engine->setEncryptionSecret(kCanaryMasterKey), 0);
    // A further handler registered twice hears each of the connection's
    // events twice and needs two removals.
    EXPECT_TRUE(engine->registerEventHandler(&extra));
    EXPECT_TRUE(engine->registerEventHandler(&extra));
    ASSERT_EQ(engine->setClientRole(1), 0);
    ASSERT_EQ(engine->joinChannel(kCanaryToken, kEngineChannel, "", 1001), 0);
    ASSERT_TRUE(handler.waitForLine(joinLine(1001)))
        << ::testing::PrintToString(handler.lines()) << logTrouble(folder.file("qovixsdk.log"));
    ASSERT_TRUE(handler.waitForLine("state 3 1")) << ::testing::PrintToString(handler.lines());
    EXPECT_TRUE(handler.waitForLine("api rtc.api.join_channel 0"));
    EXPECT_EQ(engine->getConnectionState(0), 3);

    PeerProcess peer;
    std::vector<std::string> argv = {peerPath(), "--folder",      peer_folder.path(),
                                     "--uid",    "1002",          "--expect-joined",
                                     "1001",     "--ready-fd",    "3",
                                     "--secret", kCanaryMasterKey};
    ASSERT_TRUE(appendStandInArguments(servers, folder.file("ca.pem"), &argv));
    ReadyPipe ready;
    peer.passDescriptor(ready.writer());
    ASSERT_TRUE(peer.start(argv));
    ready.closeWriter();
    // The wait includes the child's start, which a loaded machine stretches.
    const bool joined = handler.waitForLine("userJoined 1002", std::chrono::seconds(60));
    EXPECT_TRUE(joined) << ::testing::PrintToString(handler.lines());
    // The child has seen A too.
    EXPECT_TRUE(ready.wait(std::chrono::seconds(60)));
    // The child leaves once told to.
    EXPECT_TRUE(peer.signal(SIGUSR1));
    EXPECT_EQ(peer.wait(std::chrono::seconds(60)), 0) << peer.output() << peer.errorOutput();
    const std::string output = peer.output();
    for (const std::string& line : {"event: " + joinLine(1002), std::string("event: state 3 1"),
                                    std::string("event: userJoined 1001"),
                                    std::string("event: leave"), std::string("peer done")}) {
      EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << "\n" << output;
    }
    EXPECT_TRUE(handler.waitForLine("userOffline 1002 0"))
        << ::testing::PrintToString(handler.lines());
    EXPECT_EQ(extra.count("userJoined 1002"), 2u) << ::testing::PrintToString(extra.lines());
    EXPECT_TRUE(extra.waitUntilCount("userOffline 1002 0", 2));

    // One removal takes one registration away; the leave's report reaches
    // both handlers, the other entry once.
    EXPECT_TRUE(engine->unregisterEventHandler(&extra));
    extra.clear();
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave"));
    EXPECT_TRUE(handler.waitForLine("api rtc.api.leave_channel 0"));
    // The connection's change to disconnected, told while leaveChannel ran.
    const std::vector<std::string> heard = extra.lines();
    EXPECT_EQ(std::count_if(heard.begin(), heard.end(),
                            [](const std::string& line) { return line.rfind("state 1 ", 0) == 0; }),
              1)
        << ::testing::PrintToString(heard);

    // After a removal the handler hears nothing more: the rejoin reaches
    // only the engine's own handler.
    EXPECT_TRUE(engine->unregisterEventHandler(&extra));
    extra.clear();
    handler.clear();
    ASSERT_EQ(engine->joinChannel(kCanaryToken, kEngineChannel, "", 1001), 0);
    EXPECT_TRUE(handler.waitForLine(joinLine(1001))) << ::testing::PrintToString(handler.lines());
    EXPECT_TRUE(handler.waitForLine("state 3 1"));
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave"));
    engine->release(true);
    EXPECT_TRUE(extra.lines().empty()) << ::testing::PrintToString(extra.lines());
  }
  spdlog::shutdown();
  canary.scanFolder(folder.path());
  canary.scanFolder(peer_folder.path());
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
  servers.stop();
}

// What the service's observers hear, one line per call.
class AccountObserver : public base::IQovixServiceObserver {
 public:
  void onUserAccountRegistered(uint32_t uid, const char* user_account) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(std::string(user_account) + " " + std::to_string(uid));
    }
    changed_.notify_all();
  }
  bool waitForLine(const std::string& line) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
    });
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

TEST(EngineJoinTest, AccountRegistersThroughTheAccessPointAndReachesObservers) {
  ScopedTempDir folder("qovix_engine_accounts");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  servers.accessPoint().setAccountUids({{"alice", 4242001u}});
  LogCanary canary;
  ASSERT_TRUE(canary.plant("account", "alice-cnry7Qz"));
  {
    ProviderScope provider(folder.path());
    EngineEventRecorder handler;
    rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
    EXPECT_EQ(engine->registerLocalUserAccount(kEngineAppId, "alice"), -7);
    ASSERT_EQ(engine->initializeEx(engineContextFor(&handler, kEngineAppId)), 0);
    base::QovixService* service = base::QovixService::getInstance();
    ASSERT_NE(service, nullptr);
    AccountObserver observer;
    AccountObserver removed;
    EXPECT_EQ(service->registerQovixServiceObserver(nullptr), -2);
    EXPECT_EQ(service->unregisterQovixServiceObserver(nullptr), -2);
    // Twice registered needs two removals; once removed hears nothing.
    EXPECT_EQ(service->registerQovixServiceObserver(&observer), 0);
    EXPECT_EQ(service->registerQovixServiceObserver(&observer), 0);
    EXPECT_EQ(service->unregisterQovixServiceObserver(&observer), 0);
    EXPECT_EQ(service->registerQovixServiceObserver(&removed), 0);
    EXPECT_EQ(service->unregisterQovixServiceObserver(&removed), 0);
    EXPECT_EQ(service->getUidByUserAccount("alice"), 0u);

    EXPECT_EQ(engine->registerLocalUserAccount(kEngineAppId, "alice"), 0);
    EXPECT_TRUE(observer.waitForLine("alice 4242001"))
        << ::testing::PrintToString(observer.lines());
    EXPECT_EQ(service->getUidByUserAccount("alice"), 4242001u);
    EXPECT_GE(servers.accessPoint().count(72), 1);
    // The canary account goes the same way and is never logged in clear.
    EXPECT_EQ(engine->registerLocalUserAccount(kEngineAppId, "alice-cnry7Qz"), 0);
    EXPECT_EQ(service->unregisterQovixServiceObserver(&observer), 0);
    EXPECT_TRUE(removed.lines().empty());
    engine->release(true);
  }
  spdlog::shutdown();
  canary.scanFolder(folder.path());
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
  servers.stop();
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The capture parameter of the main connection, spaces taken out.
std::string captureAnswer(rtc::RtcEngine* engine) {
  char out[256] = "";
  if (engine->getParameters("[\"rtc.video.capture\"]", out, sizeof(out)) != 0) return "failed";
  std::string text = out;
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

// In a call an audience's microphone and camera stop and a broadcaster's
// microphone comes back, its camera only where the application publishes
// it; asking for the role the engine already has reports that role again
// and makes no API call report.
TEST(EngineJoinTest, RolesSwitchTheMicrophoneDuringACall) {
  ScopedTempDir folder("qovix_engine_roles");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  {
    ProviderScope provider(folder.path());
    EngineEventRecorder handler;
    rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
    ASSERT_EQ(engine->initializeEx(engineContextFor(&handler, kEngineAppId)), 0);
    ASSERT_EQ(engine->setClientRole(1), 0);
    ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
    ASSERT_TRUE(handler.waitForLine(joinLine(1001))) << ::testing::PrintToString(handler.lines());
    EXPECT_TRUE(engine->isLocalAudioTrackEnabled());
    // The role set before the join reported its call already (events come in
    // order): forgetting it keeps the waits below on this call's reports.
    handler.clear();

    ASSERT_EQ(engine->setClientRole(2), 0);
    EXPECT_FALSE(engine->isLocalAudioTrackEnabled());
    EXPECT_TRUE(handler.waitForLine("api rtc.api.set_client_role 0"));
    handler.clear();
    ASSERT_EQ(engine->setClientRole(2), 0);
    EXPECT_TRUE(handler.waitForLine("role 2 2")) << ::testing::PrintToString(handler.lines());
    EXPECT_FALSE(engine->isLocalAudioTrackEnabled());

    ASSERT_EQ(engine->setClientRole(1), 0);
    EXPECT_TRUE(engine->isLocalAudioTrackEnabled());
    EXPECT_TRUE(handler.waitForLine("api rtc.api.set_client_role 0"));
    EXPECT_EQ(handler.count("api rtc.api.set_client_role 0"), 1u)
        << ::testing::PrintToString(handler.lines());

    // The call publishes no camera: the new broadcaster's stays off. Once
    // the application turns it on, the role switches it.
    const std::string kOn = "\"rtc.video.capture\":true";
    const std::string kOff = "\"rtc.video.capture\":false";
    EXPECT_NE(captureAnswer(engine).find(kOff), std::string::npos) << captureAnswer(engine);
    EXPECT_EQ(engine->enableLocalVideo(true), 0);
    EXPECT_NE(captureAnswer(engine).find(kOn), std::string::npos) << captureAnswer(engine);
    ASSERT_EQ(engine->setClientRole(2), 0);
    EXPECT_NE(captureAnswer(engine).find(kOff), std::string::npos) << captureAnswer(engine);
    ASSERT_EQ(engine->setClientRole(1), 0);
    EXPECT_NE(captureAnswer(engine).find(kOn), std::string::npos) << captureAnswer(engine);
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave"));
    engine->release(true);
  }
  spdlog::shutdown();
  servers.stop();
}

// A video filter with one int property, "level".
class LevelFilter : public rtc::IVideoFilter {
 public:
  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) override {
    out = in;
    return true;
  }
  int setProperty(const char* key, const void* buf, int size) override {
    if (key == nullptr || strcmp(key, "level") != 0 || size != sizeof(int)) return -2;
    memcpy(&level_, buf, sizeof(int));
    return 0;
  }
  int getProperty(const char* key, void* buf, int size) override {
    if (key == nullptr || strcmp(key, "level") != 0 || size != sizeof(int)) return -2;
    memcpy(buf, &level_, sizeof(int));
    return 0;
  }

 private:
  int level_ = 0;
};

class LevelFilterProvider : public rtc::IExtensionProvider {
 public:
  qovix_refptr<rtc::IAudioFilter> createAudioFilter(const char*) override { return nullptr; }
  qovix_refptr<rtc::IVideoFilter> createVideoFilter(const char* name) override {
    if (name == nullptr || strcmp(name, "level") != 0) return nullptr;
    return qovix_refptr<rtc::IVideoFilter>(new ::rtc::RefCountedObject<LevelFilter>());
  }
  qovix_refptr<rtc::IVideoSinkBase> createVideoSink(const char*) override { return nullptr; }
};

// The camera of the engines started meanwhile is a recording fake.
class FakeCameraScope {
 public:
  FakeCameraScope() : nodes_(rtc::mediaNodeMakers()), tracks_(rtc::serviceTrackMakers()) {
    rtc::MediaNodeMakers nodes = nodes_;
    nodes.cameraCapturer = [](const std::shared_ptr<commons::BaseWorker>&) {
      return qovix_refptr<rtc::ICameraCapturer>(makeFake<FakeCameraCapturer>());
    };
    rtc::setMediaNodeMakers(std::move(nodes));
    rtc::ServiceTrackMakers tracks = tracks_;
    tracks.cameraVideoTrack = [this](const qovix_refptr<rtc::ICameraCapturer>&) {
      std::lock_guard<std::mutex> lock(mutex_);
      camera_ = makeFake<FakeLocalVideoTrack>();
      return qovix_refptr<rtc::ILocalVideoTrack>(camera_);
    };
    rtc::setServiceTrackMakers(std::move(tracks));
  }
  ~FakeCameraScope() {
    rtc::setMediaNodeMakers(nodes_);
    rtc::setServiceTrackMakers(tracks_);
  }
  // The calls the last camera track heard that start with `prefix`.
  std::vector<std::string> calls(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    if (!camera_) return out;
    for (const std::string& call : camera_->log.calls()) {
      if (call.compare(0, prefix.size(), prefix) == 0) out.push_back(call);
    }
    return out;
  }

 private:
  const rtc::MediaNodeMakers nodes_;
  const rtc::ServiceTrackMakers tracks_;
  std::mutex mutex_;
  ::rtc::scoped_refptr<::rtc::RefCountedObject<FakeLocalVideoTrack>> camera_;
};

// Local video filters, by name and provider, keep their properties and
// join the camera track (after the capturer) at every join until they are
// removed; remote ones live in the channel manager's registry.
TEST(EngineJoinTest, LocalVideoFiltersJoinTheCameraAtEveryJoin) {
  ScopedTempDir folder("qovix_engine_filters");
  JoinStandIns servers;
  ASSERT_TRUE(servers.start());
  {
    ProviderScope provider(folder.path());
    FakeCameraScope camera;
    EngineEventRecorder handler;
    std::unique_ptr<rtc::RtcEngineImpl> engine(new rtc::RtcEngineImpl());
    EXPECT_EQ(engine->enableLocalVideoFilter("level", "test.filters", true), -8) << "no service";
    EXPECT_EQ(engine->enableRemoteVideoFilter("level", "test.filters", true), -1);
    ASSERT_EQ(engine->initializeEx(engineContextFor(&handler, kEngineAppId)), 0);
    rtc::IExtensionControl* control = base::QovixService::getInstance()->getExtensionControl();
    ASSERT_NE(control, nullptr);
    // The control may be the process's and keep the provider of an earlier
    // run.
    static const qovix_refptr<rtc::IExtensionProvider> kProvider(
        new ::rtc::RefCountedObject<LevelFilterProvider>());
    const int added = control->addProvider("test.filters", kProvider);
    EXPECT_TRUE(added == 0 || added == -19) << added;

    const int level = 7;
    int read = 0;
    EXPECT_EQ(engine->setLocalVideoFilterProperty("level", "test.filters", "level", &level,
                                                  sizeof(level)),
              -1)
        << "not enabled yet";
    EXPECT_EQ(engine->enableLocalVideoFilter("other", "test.filters", true), -1);
    EXPECT_EQ(engine->enableLocalVideoFilter("level", "no.such.vendor", true), -1);
    ASSERT_EQ(engine->enableLocalVideoFilter("level", "test.filters", true), 0);
    EXPECT_EQ(engine->setLocalVideoFilterProperty("level", "test.filters", "level", &level,
                                                  sizeof(level)),
              0);
    EXPECT_EQ(
        engine->getLocalVideoFilterProperty("level", "test.filters", "level", &read, sizeof(read)),
        0);
    EXPECT_EQ(read, 7);
    EXPECT_EQ(engine->setLocalVideoFilterProperty("level", "test.filters", "other", &level,
                                                  sizeof(level)),
              -2)
        << "the filter's own answer";
    // The remote registry is another one.
    EXPECT_EQ(
        engine->getRemoteVideoFilterProperty("level", "test.filters", "level", &read, sizeof(read)),
        -1);
    EXPECT_EQ(engine->enableRemoteVideoFilter("level", "test.filters", true), 0);
    EXPECT_EQ(engine->setRemoteVideoFilterProperty("level", "test.filters", "level", &level,
                                                   sizeof(level)),
              0);
    EXPECT_EQ(engine->enableRemoteVideoFilter("level", "test.filters", false), 0);
    EXPECT_EQ(
        engine->getRemoteVideoFilterProperty("level", "test.filters", "level", &read, sizeof(read)),
        -1);

    // Without a camera track a join has nothing to add the filter to.
    ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
    ASSERT_TRUE(handler.waitForLine(joinLine(1001))) << ::testing::PrintToString(handler.lines());
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave"));
    ASSERT_NE(engine->localTrackManager()->createLocalCameraTrack().get(), nullptr);
    EXPECT_TRUE(camera.calls("addVideoFilter").empty());

    // Each join adds it after the capturer (the track keeps one copy).
    for (int join = 1; join <= 2; ++join) {
      handler.clear();
      ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
      ASSERT_TRUE(handler.waitForLine(joinLine(1001)));
      EXPECT_EQ(camera.calls("addVideoFilter").size(), static_cast<size_t>(join));
      EXPECT_EQ(engine->leaveChannel(), 0);
      EXPECT_TRUE(handler.waitForLine("leave"));
    }
    const std::vector<std::string> added_calls = camera.calls("addVideoFilter");
    ASSERT_FALSE(added_calls.empty());
    EXPECT_EQ(added_calls.back().substr(added_calls.back().size() - 2), " 1") << added_calls.back();

    // Once removed it joins no more.
    EXPECT_EQ(engine->enableLocalVideoFilter("level", "test.filters", false), 0);
    EXPECT_EQ(
        engine->getLocalVideoFilterProperty("level", "test.filters", "level", &read, sizeof(read)),
        -1);
    handler.clear();
    ASSERT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1001), 0);
    ASSERT_TRUE(handler.waitForLine(joinLine(1001)));
    EXPECT_EQ(camera.calls("addVideoFilter").size(), 2u);
    EXPECT_EQ(engine->leaveChannel(), 0);
    EXPECT_TRUE(handler.waitForLine("leave"));
    engine.release()->release(true);
  }
  spdlog::shutdown();
  servers.stop();
}

// The application's own trust joins the process's deployment record: a
// server name alone changes nothing; roots are added beside those already
// there, once however many engines bring them, with the name.
TEST(EngineJoinTest, ApplicationTrustJoinsTheDeploymentRecordOnlyWithRoots) {
  ScopedTempDir folder("qovix_engine_trust");
  ProviderScope provider(folder.path());
  const commons::DeploymentSettings before = commons::DeploymentSettings::current();
  const std::string roots = testPki().ca_pem;
  const struct {
    const char* roots;
    const char* name;
    const char* expected_name;
    size_t expected_copies;
  } kCases[] = {{nullptr, "private.qovix.test", before.tlsServerName.c_str(), 0},
                {"", "private.qovix.test", before.tlsServerName.c_str(), 0},
                {roots.c_str(), "private.qovix.test", "private.qovix.test", 1},
                {roots.c_str(), nullptr, "private.qovix.test", 1}};
  for (const auto& trust : kCases) {
    EngineEventRecorder handler;
    rtc::RtcEngineContextEx context = engineContextFor(&handler, kEngineAppId);
    context.tlsRootCertificates = trust.roots;
    context.tlsServerName = trust.name;
    rtc::RtcEngine* engine = rtc::createQovixRtcEngine();
    ASSERT_EQ(engine->initializeEx(context), 0);
    engine->release(true);
    const commons::DeploymentSettings now = commons::DeploymentSettings::current();
    EXPECT_EQ(now.tlsServerName, trust.expected_name);
    EXPECT_EQ(occurrences(now.tlsRootCertificates, roots), trust.expected_copies);
    EXPECT_EQ(now.tlsRootCertificates.compare(0, before.tlsRootCertificates.size(),
                                              before.tlsRootCertificates),
              0);
  }
  commons::DeploymentSettings::install(before);
}

// The start-up checks and the results of operations that need no server.
TEST(EngineJoinTest, LifeCycleAndChannelArgumentChecks) {
  ScopedTempDir folder("qovix_engine_checks");
  ProviderScope provider(folder.path());
  EngineEventRecorder handler;
  std::unique_ptr<rtc::RtcEngineImpl> engine(new rtc::RtcEngineImpl());
  const std::string app31(31, 'a');
  const std::string app33(33, 'a');
  for (const char* app_id : {static_cast<const char*>(nullptr), app31.c_str(), app33.c_str()}) {
    EXPECT_EQ(engine->initializeEx(engineContextFor(&handler, app_id)), -101);
  }
  EXPECT_EQ(engine->initializeEx(engineContextFor(nullptr, kEngineAppId)), -2);
  EXPECT_FALSE(engine->initialized());
  // Nothing works before initialisation.
  EXPECT_EQ(engine->joinChannel(nullptr, kEngineChannel, "", 1), -7);
  EXPECT_EQ(engine->leaveChannel(), -7);
  EXPECT_EQ(engine->setClientRole(1), -7);
  EXPECT_EQ(engine->setParameters("{}"), -7);
  EXPECT_EQ(engine->getConnectionState(0), 5);
  EXPECT_FALSE(engine->registerEventHandler(&handler));
  EXPECT_FALSE(engine->unregisterEventHandler(&handler));
  char json[256] = "";
  EXPECT_EQ(engine->setVideoOptionsJson("{\"frame_width\": 640}"), -7);
  EXPECT_EQ(engine->getVideoOptionsJson(json, sizeof(json)), -7);

  // The short context starts with audio only in the live profile.
  rtc::RtcEngineContext2 short_context;
  short_context.eventHandler = &handler;
  short_context.appId = kEngineAppId;
  short_context.enableVideo = true;
  ASSERT_EQ(engine->initialize(short_context), 0);
  rtc::ChannelMediaOptions options = engine->defaultMediaOptions();
  EXPECT_EQ(options.publishCamera, absl::optional<bool>(false));
  EXPECT_EQ(options.publishAudio, absl::optional<bool>(true));
  EXPECT_EQ(options.autoSubscribeAudio, absl::optional<bool>(true));
  EXPECT_EQ(options.autoSubscribeVideo, absl::optional<bool>(false));
  EXPECT_EQ(options.clientRoleType, absl::optional<int32_t>(2));
  EXPECT_EQ(options.channelProfile, absl::optional<int32_t>(1));
  EXPECT_EQ(engine->storedContext().maxOutputBitrateKpbs, 30000);

  // A second start changes nothing.
  EngineEventRecorder other;
  EXPECT_EQ(engine->initializeEx(engineContextFor(&other, kEngineAppId)), 0);
  EXPECT_EQ(engine->storedContext().eventHandler, &handler);

  const struct {
    const char* name;
    int expected;
  } kChannels[] = {{"", -102}, {"null", -102}, {"a/b", -102}, {"quote\"", -102}, {nullptr, -102}};
  for (const auto& channel : kChannels) {
    EXPECT_EQ(engine->joinChannel(nullptr, channel.name, "", 7), channel.expected)
        << (channel.name != nullptr ? channel.name : "(null)");
  }
  rtc::conn_id_t id = 0;
  EXPECT_EQ(engine->joinChannelEx(nullptr, kEngineChannel, 7, options, nullptr, &id), -2);
  EXPECT_EQ(engine->joinChannelEx(nullptr, kEngineChannel, 7, options, &handler, nullptr), -2);
  EXPECT_EQ(engine->joinChannelEx(nullptr, "null", 7, options, &handler, &id), -102);
  EXPECT_EQ(engine->leaveChannelEx("a*b", 0), -102);
  EXPECT_EQ(engine->renewToken(""), -2);
  // Roles: the current one is no change, an unknown one is refused.
  EXPECT_EQ(engine->setClientRole(2), 0);
  EXPECT_EQ(engine->setClientRole(3), -2);
  EXPECT_EQ(engine->setClientRole(1), 0);
  EXPECT_EQ(engine->defaultMediaOptions().clientRoleType, absl::optional<int32_t>(1));
  EXPECT_EQ(engine->getConnectionState(0), 1);
  EXPECT_EQ(engine->getConnectionState(999), 1);
  EXPECT_EQ(engine->setParameters(nullptr), -2);
  EXPECT_EQ(engine->setParameters(""), -2);
  EXPECT_EQ(engine->setParameters("not json"), -2);
  EXPECT_EQ(engine->setParameters("{\"rtc.channel_profile\":1}"), 0);
  // Answers come whole and terminated, or not at all.
  const char kProfileKey[] = "[\"rtc.channel_profile\"]";
  char small[8] = "";
  EXPECT_EQ(engine->getParameters(kProfileKey, small, sizeof(small)), -2);
  char large[256] = "";
  EXPECT_EQ(engine->getParameters(kProfileKey, large, sizeof(large)), 0);
  EXPECT_NE(std::string(large).find("\"rtc.channel_profile\""), std::string::npos) << large;
  EXPECT_EQ(engine->getParameters("", large, sizeof(large)), -2);
  EXPECT_EQ(engine->writeLog(16, "text"), -2);
  EXPECT_EQ(engine->writeLog(2048, "text"), 0);
  EXPECT_EQ(engine->writeLog(1, nullptr), -2);
  // Video options: named options replace the stored ones, others stay.
  EXPECT_EQ(engine->setVideoOptionsJson("{\"frame_width\": 640, \"frame_rate\": 15}"), 0);
  EXPECT_EQ(engine->setVideoOptionsJson("{\"frame_rate\": 24, \"enable_hw_encoder\": 1}"), 0);
  EXPECT_EQ(engine->setVideoOptionsJson("[1]"), 0);
  EXPECT_EQ(engine->setVideoOptionsJson(nullptr), 0);
  EXPECT_EQ(engine->storedVideoOptions().frame_width, 640);
  EXPECT_EQ(engine->storedVideoOptions().frame_rate, 24);
  EXPECT_FALSE(engine->storedVideoOptions().enable_hw_encoder.has_value());
  EXPECT_EQ(engine->getVideoOptionsJson(nullptr, sizeof(json)), -1);
  EXPECT_EQ(engine->getVideoOptionsJson(json, 0), -1);
  EXPECT_EQ(engine->getVideoOptionsJson(json, sizeof(json)), -1) << "no camera track";
  // Video switches and CDN publishing answer; mixing answers -1 while the
  // engine has no media player to mix with.
  rtc::RtcEngine* facade = engine.get();
  EXPECT_EQ(facade->enableVideo(), 0);
  EXPECT_EQ(facade->startAudioMixing("a.mp3", false, false, 1), -1);
  EXPECT_EQ(facade->addPublishStreamUrl("", false), -2);
  EXPECT_EQ(facade->addPublishStreamUrl(nullptr, true), -2);
  EXPECT_EQ(facade->removePublishStreamUrl("rtmp://x/y"), 0) << "nothing published yet";
  engine.release()->release(true);
}

}  // namespace
}  // namespace testing
}  // namespace qovix
