// The engine's call services on an initialised engine that has joined no
// channel: what each operation answers before and after initialisation,
// and the API call reports that the echo test and the rating make later,
// on the major worker. The encryption secret never reaches a log.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/base/audio_session_configuration.h"
#include "sek_sdk/src/main/base_context/audio_session_store.h"
#include "sek_sdk/src/main/base_context/rtc_android_bridge.h"
#include "sek_sdk/src/main/core/audio/audio_device_manager.h"
#include "sek_sdk/src/main/core/connection_local_user.h"
#include "sek_sdk/src/main/core/qovix_service_impl.h"
#include "sek_sdk/src/main/engine/rtc_engine_impl.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "spdlog/spdlog.h"
#include "testing/log_canary/log_canary.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kAppId[] = "f0e1d2c3b4a5968778695a4b3c2d1e0f";

// Keeps the API call reports it hears, as "name code", and the role
// changes, as "role old new".
class ReportRecorder : public IRtcEngineEventHandler {
 public:
  void onApiCallResult(int code, const char* api, const char* result) override {
    (void)result;
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::string(api != nullptr ? api : "") + " " + std::to_string(code));
    changed_.notify_all();
  }
  void onClientRoleChanged(int old_role, int new_role) override {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back("role " + std::to_string(old_role) + " " + std::to_string(new_role));
    changed_.notify_all();
  }
  // Waits for `times` reports equal to `line`; all reports heard by then.
  std::vector<std::string> waitForLine(const std::string& line, int times) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30),
                      [&] { return std::count(reports_.begin(), reports_.end(), line) >= times; });
    return reports_;
  }
  // The code of the first report named `api`, waiting for it; -1000 when
  // none came.
  int waitForReport(const std::string& api) {
    std::unique_lock<std::mutex> lock(mutex_);
    int code = -1000;
    changed_.wait_for(lock, std::chrono::seconds(30), [&] {
      for (const std::string& report : reports_) {
        if (report.compare(0, api.size() + 1, api + " ") == 0) {
          code = std::stoi(report.substr(api.size() + 1));
          return true;
        }
      }
      return false;
    });
    return code;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> reports_;
};

// Keeps the route and account events it hears, typed or as records; its
// record operation answers `take_records`.
class DeviceEventRecorder : public IRtcEngineEventHandler {
 public:
  explicit DeviceEventRecorder(bool take_records) : take_records_(take_records) {}
  bool onEvent(int event_id, const std::string* record) override {
    // Only the two events under test; the others take their usual way.
    if (event_id != 14032 && event_id != 14034) return false;
    add("record " + std::to_string(event_id) + " " +
        (record != nullptr ? hex(*record) : std::string("null")));
    return take_records_;
  }
  void onAudioRoutingChanged(int route) override { add("route " + std::to_string(route)); }
  void onLocalUserRegistered(uint32_t uid, const char* account) override {
    add("account " + std::to_string(uid) + " " + account);
  }
  // Waits for `count` events; their texts in order.
  std::vector<std::string> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  static std::string hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    return out;
  }
  void add(const std::string& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }

  const bool take_records_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Keeps the log lines an application writer receives.
class LineWriter : public commons::ILogWriter {
 public:
  int writeLog(int level, const char* message, uint16_t length) override {
    (void)level;
    std::lock_guard<std::mutex> lock(mutex_);
    text_.append(message, length);
    text_ += '\n';
    return 0;
  }
  bool saw(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_.find(fragment) != std::string::npos;
  }

 private:
  std::mutex mutex_;
  std::string text_;
};

class VideoMetadataSink : public IMetadataObserver {
 public:
  int getMaxMetadataSize() override { return 16; }
};

// What the engine hands the platform: routing-controller events, route
// monitoring and network refreshes, in order. Any thread.
struct PlatformCalls {
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }
  void add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(call);
  }
  std::mutex mutex;
  std::vector<std::string> calls;
};

class RecordingSessionStore : public base::AudioSessionStore {
 public:
  explicit RecordingSessionStore(std::shared_ptr<PlatformCalls> calls) : calls_(std::move(calls)) {}
  int sendEvent(int event, int value) override {
    calls_->add("event " + std::to_string(event) + " " + std::to_string(value));
    return 0;
  }
  int startAudioRoutingMonitoring() override {
    calls_->add("start monitoring");
    return 0;
  }

 private:
  const std::shared_ptr<PlatformCalls> calls_;
};

class RecordingPlatformBridge : public base::LinuxPlatformBridge {
 public:
  explicit RecordingPlatformBridge(std::shared_ptr<PlatformCalls> calls)
      : calls_(std::move(calls)) {}
  int notifyNetworkChange() override {
    calls_->add("network refresh");
    return 0;
  }
  std::unique_ptr<base::AudioSessionStore> makeAudioSessionStore() override {
    return std::make_unique<RecordingSessionStore>(calls_);
  }

 private:
  const std::shared_ptr<PlatformCalls> calls_;
};

class RtcEngineCallsTest : public ::testing::Test {
 protected:
  RtcEngineCallsTest() : folder_("qovix_engine_calls") {
    provider_ = std::make_shared<platform::LinuxContextProvider>();
    provider_->setFolders(folder_.path(), folder_.path(), "");
    platform::setContextProvider(provider_);
  }
  ~RtcEngineCallsTest() override {
    if (engine_ != nullptr) engine_->release(true);
    platform::setContextProvider(nullptr);
  }
  void start(IRtcEngineEventHandler* handler = nullptr, bool records = false) {
    RtcEngineContextEx context;
    context.eventHandler = handler != nullptr ? handler : &handler_;
    context.isExHandler = records;
    context.appId = kAppId;
    engine_ = new RtcEngineImpl();
    ASSERT_EQ(engine_->initializeEx(context), 0);
  }

  ::qovix::testing::ScopedTempDir folder_;
  std::shared_ptr<platform::LinuxContextProvider> provider_;
  ReportRecorder handler_;
  RtcEngineImpl* engine_ = nullptr;
};

TEST_F(RtcEngineCallsTest, EveryOperationAnswersNotInitialisedBeforeStartUp) {
  RtcEngineImpl idle;
  int stream = 0;
  std::string call_id;
  const int ids[] = {1};
  EncryptionConfig encryption;
  LastmileProbeConfig probe;
  const struct {
    const char* name;
    int result;
  } kCases[] = {
      {"startEchoTest", idle.startEchoTest()},
      {"stopEchoTest", idle.stopEchoTest()},
      {"startLastmileProbeTest", idle.startLastmileProbeTest(probe)},
      {"stopLastmileProbeTest", idle.stopLastmileProbeTest()},
      {"createDataStream", idle.createDataStream(&stream, true, true, 0)},
      {"sendStreamMessage", idle.sendStreamMessage(1, "x", 1, 0)},
      {"sendCustomReportMessage", idle.sendCustomReportMessage("i", "c", "e", "l", 1, 0)},
      {"getCallId", idle.getCallId(&call_id)},
      {"rate", idle.rate("cid", 5, "")},
      {"complain", idle.complain("cid", "")},
      {"setEncryptionMode", idle.setEncryptionMode("aes-128-xts")},
      {"setEncryptionSecret", idle.setEncryptionSecret("secret")},
      {"enableEncryption", idle.enableEncryption(true, encryption, 0)},
      {"notifyNetworkChange", idle.notifyNetworkChange(base::NetworkInfo())},
      {"reportPravikCounters", idle.reportPravikCounters(ids, ids, 1, "")},
      {"registerPacketObserver", idle.registerPacketObserver(nullptr)},
      {"registerMediaMetadataObserver", idle.registerMediaMetadataObserver(nullptr, 0)},
      {"postToMajorWorker", idle.postToMajorWorker([] {})},
      {"setLogLevel", idle.setLogLevel(1)},
      {"setExternalVideoConfigEx", idle.setExternalVideoConfigEx(VideoEncoderConfiguration(), 0)},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.result, -7) << c.name;
  // A missing call id is refused before the state is looked at.
  EXPECT_EQ(idle.rate("", 5, ""), -2);
  EXPECT_EQ(idle.rate(nullptr, 5, ""), -2);
  EXPECT_FALSE(idle.isLocalAudioTrackEnabled());
  // Profiles are not supported in any state.
  char out[16] = "";
  EXPECT_EQ(idle.setProfile("{}", true), -4);
  EXPECT_EQ(idle.getProfile(out, sizeof(out)), -4);
}

// Where no local user can be made, the main connection would be one on
// which nothing can be published or observed: the start answers the failure
// and leaves the engine as it was, so that every operation answers "not
// initialised", and a later start that can make it succeeds.
TEST_F(RtcEngineCallsTest, AStartWithoutAMainConnectionAnswersItsFailure) {
  struct NoLocalUsers {
    NoLocalUsers() {
      setLocalUserMaker(
          [](const LocalUserConfig&) { return std::unique_ptr<IConnectionLocalUser>(); });
    }
    ~NoLocalUsers() { setLocalUserMaker(nullptr); }
  };
  RtcEngineContextEx context;
  context.eventHandler = &handler_;
  context.appId = kAppId;
  engine_ = new RtcEngineImpl();
  {
    NoLocalUsers none;
    EXPECT_EQ(engine_->initializeEx(context), -7);
    EXPECT_EQ(engine_->registerPacketObserver(nullptr), -7);
    EXPECT_EQ(engine_->setClientRole(1), -7);
  }
  EXPECT_EQ(engine_->initializeEx(context), 0);
  EXPECT_EQ(engine_->registerPacketObserver(nullptr), 0);
  EXPECT_EQ(engine_->setClientRole(1), 0);
}

TEST_F(RtcEngineCallsTest, ArgumentChecksOnAnInitialisedEngine) {
  start();
  const int ids[] = {1, 2};
  std::string call_id = "untouched";
  const struct {
    const char* name;
    int result;
    int expected;
  } kCases[] = {
      {"rate without call id", engine_->rate("", 5, "x"), -2},
      {"complain without call id", engine_->complain(nullptr, "x"), -2},
      {"counters without ids", engine_->reportPravikCounters(nullptr, ids, 1, ""), -2},
      {"counters without values", engine_->reportPravikCounters(ids, nullptr, 1, ""), -2},
      {"counters, none", engine_->reportPravikCounters(ids, ids, 0, ""), -2},
      {"metadata observer, null", engine_->registerMediaMetadataObserver(nullptr, 0), -2},
      {"packet observer, null: none", engine_->registerPacketObserver(nullptr), 0},
      {"post, empty task", engine_->postToMajorWorker(nullptr), -2},
      {"call id outside a call", engine_->getCallId(&call_id), -1},
      {"call id, no out value", engine_->getCallId(nullptr), -2},
      {"profile", engine_->setProfile("{}", false), -4},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.result, c.expected) << c.name;
  EXPECT_EQ(call_id, "untouched");
  // Video metadata only.
  VideoMetadataSink sink;
  EXPECT_EQ(engine_->registerMediaMetadataObserver(&sink, 1), -2);
  EXPECT_EQ(engine_->registerMediaMetadataObserver(&sink, 0), 0);
  // No microphone track has been made yet.
  EXPECT_FALSE(engine_->isLocalAudioTrackEnabled());
}

// Asking for the role the engine has reports that role again and makes no
// API call report; each new role makes one.
TEST_F(RtcEngineCallsTest, TheSameRoleIsReportedAgainANewOneAsAnApiCall) {
  start();
  ASSERT_EQ(engine_->setClientRole(2), 0);
  ASSERT_EQ(engine_->setClientRole(1), 0);
  ASSERT_EQ(engine_->setClientRole(1), 0);
  ASSERT_EQ(engine_->setClientRole(2), 0);
  ASSERT_EQ(engine_->setClientRole(2), 0);
  // The last call reports the role it asked for again.
  const std::vector<std::string> heard = handler_.waitForLine("role 2 2", 2);
  std::vector<std::string> ours;
  for (const std::string& line : heard) {
    if (line == "role 2 2" || line == "role 1 1" || line == "rtc.api.set_client_role 0") {
      ours.push_back(line);
    }
  }
  // The first "role 2 2" is the start-up role asked for again.
  ASSERT_FALSE(ours.empty());
  EXPECT_EQ(ours.front(), "role 2 2");
  EXPECT_EQ(std::count(ours.begin(), ours.end(), "rtc.api.set_client_role 0"), 2)
      << ::testing::PrintToString(heard);
  EXPECT_EQ(std::count(ours.begin(), ours.end(), "role 1 1"), 1) << ::testing::PrintToString(heard);
  // The role does not touch what the application asked to publish: the
  // next join as broadcaster publishes its audio again.
  EXPECT_EQ(engine_->defaultMediaOptions().publishAudio, absl::optional<bool>(true));
}

// An engine whose encoder configuration records what reaches it.
class EncoderConfigEngine : public RtcEngineImpl {
 public:
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& config,
                                   conn_id_t connection_id) override {
    seen_width = config.dimensions.width;
    seen_bitrate = config.bitrate;
    seen_connection = connection_id;
    return 7;
  }
  int seen_width = 0;
  int seen_bitrate = 0;
  conn_id_t seen_connection = 0;
};

// An external source's encoder configuration goes the camera's way, for the
// connection named, and its answer comes back.
TEST_F(RtcEngineCallsTest, ExternalVideoConfigurationTakesTheEncoderConfigurationsWay) {
  EncoderConfigEngine engine;
  RtcEngineContextEx context;
  context.eventHandler = &handler_;
  context.appId = kAppId;
  ASSERT_EQ(engine.initializeEx(context), 0);
  VideoEncoderConfiguration config;
  config.dimensions.width = 1280;
  config.bitrate = 1500;
  EXPECT_EQ(engine.setExternalVideoConfigEx(config, 3), 7);
  EXPECT_EQ(engine.seen_width, 1280);
  EXPECT_EQ(engine.seen_bitrate, 1500);
  EXPECT_EQ(engine.seen_connection, 3u);
}

TEST_F(RtcEngineCallsTest, EchoTestAndRatingReportTheirResultsLater) {
  start();
  // Queued: 0 at once; the report carries the echo test's own answer. With
  // no channel joined the call context is idle, so the start succeeds and
  // the stop that follows has an echo test to stop.
  ASSERT_EQ(engine_->startEchoTest(), 0);
  EXPECT_EQ(handler_.waitForReport("rtc.api.start_echo_test"), 0);
  ASSERT_EQ(engine_->stopEchoTest(), 0);
  EXPECT_EQ(handler_.waitForReport("rtc.api.stop_echo_test"), 0);

  ASSERT_EQ(engine_->rate("call-1", 4, nullptr), 0);
  EXPECT_EQ(handler_.waitForReport("rtc.api.rate"), 0);
}

TEST_F(RtcEngineCallsTest, PostedTasksRunOnTheMajorWorkerInOrder) {
  start();
  std::mutex mutex;
  std::condition_variable done;
  std::vector<int> order;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(engine_->postToMajorWorker([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
      done.notify_all();
    }),
              0);
  }
  std::unique_lock<std::mutex> lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(RtcEngineCallsTest, LogLevelsMapToFilters) {
  start();
  const struct {
    unsigned level;
    uint32_t filter;
  } kCases[] = {{1, 0x0F}, {2, 0x0E}, {4, 0x0C}, {8, 0x08}, {3, 0}, {0, 0}};
  for (const auto& c : kCases) {
    ASSERT_EQ(engine_->setLogLevel(c.level), 0);
    std::shared_ptr<commons::Logger> logger = commons::getLogger();
    ASSERT_TRUE(logger);
    EXPECT_EQ(logger->filter(), c.filter) << c.level;
  }
  ASSERT_EQ(engine_->setLogLevel(1), 0);
}

// A route the platform reports reaches the initialisation handler through
// the service's audio device manager: as record 14032 first when the handler
// takes records, typed when it takes none or refuses the record.
TEST_F(RtcEngineCallsTest, RouteChangesBecomeEventsForTheStartingHandler) {
  const struct {
    bool records;
    bool take;
    std::vector<std::string> expected;
  } kCases[] = {
      {false, false, {"route 1"}},
      {true, true, {"record 14032 060001000000"}},
      {true, false, {"record 14032 060001000000", "route 1"}},
  };
  for (const auto& c : kCases) {
    DeviceEventRecorder handler(c.take);
    start(&handler, c.records);
    notifyPlatformAudioRouting(1);
    EXPECT_EQ(handler.waitFor(c.expected.size()), c.expected) << c.records << c.take;
    EXPECT_EQ(engine_->currentAudioRoute(), 1);
    engine_->release(true);
    engine_ = nullptr;
  }
}

TEST_F(RtcEngineCallsTest, RegisteredAccountsBecomeEventsForTheStartingHandler) {
  const struct {
    bool records;
    bool take;
    std::vector<std::string> expected;
  } kCases[] = {
      {false, false, {"account 258 bob"}},
      // u16 length 11, uid 258, the text "bob" behind its u16 length.
      {true, true, {"record 14034 0b00020100000300626f62"}},
      {true, false, {"record 14034 0b00020100000300626f62", "account 258 bob"}},
  };
  for (const auto& c : kCases) {
    DeviceEventRecorder handler(c.take);
    start(&handler, c.records);
    engine_->onUserAccountRegistered(258, "bob");
    EXPECT_EQ(handler.waitFor(c.expected.size()), c.expected) << c.records << c.take;
    engine_->release(true);
    engine_ = nullptr;
  }
}

TEST_F(RtcEngineCallsTest, ServiceLogWriterPanicAndAudioSession) {
  start();
  base::QovixService* service = base::QovixService::getInstance();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->panic(nullptr), 0);

  // The writer hears the API call lines while it is set, and none after.
  LineWriter writer;
  EXPECT_EQ(service->setLogWriter(&writer), 0);
  EXPECT_EQ(engine_->setProfile("written-while-set", false), -4);
  EXPECT_TRUE(writer.saw("written-while-set"));
  EXPECT_EQ(service->releaseLogWriter(), nullptr);
  EXPECT_EQ(engine_->setProfile("written-after-release", false), -4);
  EXPECT_FALSE(writer.saw("written-after-release"));

  EXPECT_EQ(service->getAudioSessionConfiguration(nullptr), -2);
  AudioSessionConfiguration change;
  change.chatMode = true;
  change.inputNumberOfChannels = 2;
  EXPECT_EQ(service->setAudioSessionConfiguration(change), 0);
  AudioSessionConfiguration read;
  ASSERT_EQ(service->getAudioSessionConfiguration(&read), 0);
  EXPECT_EQ(read.chatMode, std::optional<bool>(true));
  EXPECT_EQ(read.inputNumberOfChannels, std::optional<int32_t>(2));
}

// The engine's own routing-controller events (13 remote video muted, 14
// local video, 20 channel profile) and the network refresh of the echo test
// reach the platform bridge of the service's base context.
TEST_F(RtcEngineCallsTest, PlatformEventsAndTheEchoTestRefreshReachTheBridge) {
  auto calls = std::make_shared<PlatformCalls>();
  base::setPlatformBridgeMaker(
      [calls](base::BaseContext*) { return std::make_unique<RecordingPlatformBridge>(calls); });
  // Later tests get the usual bridge, however this one ends.
  struct MakerReset {
    ~MakerReset() { base::setPlatformBridgeMaker(nullptr); }
  } reset_maker;
  start();
  calls->take();
  const struct {
    const char* name;
    std::function<int()> operation;
    std::vector<std::string> expected;
  } kCases[] = {
      {"enableVideo", [&] { return engine_->enableVideo(); }, {"event 14 0"}},
      {"disableVideo", [&] { return engine_->disableVideo(); }, {"event 14 1"}},
      {"channel profile 1", [&] { return engine_->setChannelProfile(1); }, {"event 20 1"}},
      {"channel profile 0", [&] { return engine_->setChannelProfile(0); }, {"event 20 0"}},
      {"mute all remote video",
       [&] { return engine_->muteAllRemoteVideoStreams(true); },
       {"event 13 1"}},
      {"unmute all remote video",
       [&] { return engine_->muteAllRemoteVideoStreams(false); },
       {"event 13 0"}},
      // Before a join only the default changes: no event.
      {"default mute", [&] { return engine_->setDefaultMuteAllRemoteVideoStreams(true); }, {}},
      {"echo test", [&] { return engine_->startEchoTest(); }, {"network refresh"}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.operation(), 0) << c.name;
    EXPECT_EQ(calls->take(), c.expected) << c.name;
  }
  EXPECT_EQ(handler_.waitForReport("rtc.api.start_echo_test"), 0);
}

// The capture parameter as the main connection answers it, spaces taken
// out: it holds "\"rtc.video.capture\":true" or ":false".
std::string captureAnswer(RtcEngineImpl* engine) {
  char out[256] = "";
  if (engine->getParameters("[\"rtc.video.capture\"]", out, sizeof(out)) != 0) return "failed";
  std::string text;
  for (const char* c = out; *c != '\0'; ++c) {
    if (*c != ' ') text += *c;
  }
  return text;
}

// The camera follows the application's choice and the role: only a
// broadcaster switches it (an audience's choice is kept for later), an
// audience stops it, and outside a call a new broadcaster leaves it to the
// join.
TEST_F(RtcEngineCallsTest, LocalVideoFollowsTheChoiceAndTheRole) {
  auto calls = std::make_shared<PlatformCalls>();
  base::setPlatformBridgeMaker(
      [calls](base::BaseContext*) { return std::make_unique<RecordingPlatformBridge>(calls); });
  struct MakerReset {
    ~MakerReset() { base::setPlatformBridgeMaker(nullptr); }
  } reset_maker;
  EXPECT_EQ(RtcEngineImpl().enableLocalVideo(true), -7);
  start();
  const std::string kOn = "\"rtc.video.capture\":true";
  const std::string kOff = "\"rtc.video.capture\":false";
  const std::vector<std::string> kNoEvents;
  const std::vector<std::string> kStarted = {"event 14 0"};
  const std::vector<std::string> kStopped = {"event 14 1"};
  calls->take();
  const struct {
    const char* name;
    std::function<int()> operation;
    int result;
    std::vector<std::string> events;
    const std::string& capture;
    bool publishCamera;
  } kCases[] = {
      {"audience enables", [&] { return engine_->enableLocalVideo(true); }, -8, kNoEvents, kOn,
       true},
      {"audience disables", [&] { return engine_->enableLocalVideo(false); }, -8, kNoEvents, kOn,
       false},
      {"broadcaster", [&] { return engine_->setClientRole(1); }, 0, kNoEvents, kOn, false},
      {"broadcaster enables", [&] { return engine_->enableLocalVideo(true); }, 0, kStarted, kOn,
       true},
      {"becoming audience", [&] { return engine_->setClientRole(2); }, 0, kStopped, kOff, true},
      {"broadcaster outside a call", [&] { return engine_->setClientRole(1); }, 0, kNoEvents, kOff,
       true},
      {"broadcaster disables", [&] { return engine_->enableLocalVideo(false); }, 0, kStopped, kOff,
       false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.operation(), c.result) << c.name;
    EXPECT_EQ(calls->take(), c.events) << c.name;
    EXPECT_NE(captureAnswer(engine_).find(c.capture), std::string::npos)
        << c.name << ": " << captureAnswer(engine_);
    EXPECT_EQ(engine_->defaultMediaOptions().publishCamera, absl::optional<bool>(c.publishCamera))
        << c.name;
  }
}

// The encryption secret, however it arrives, is taken (the main
// connection's parameter holds it) and never written to a log in clear.
TEST_F(RtcEngineCallsTest, TheMasterKeyNeverReachesALog) {
  constexpr char kMasterKey[] = "mk-cnry9Vb2Qx7Lp4";
  ::qovix::testing::LogCanary canary;
  ASSERT_TRUE(canary.plant("master key", kMasterKey));
  start();
  ASSERT_EQ(engine_->setEncryptionSecret(kMasterKey), 0);
  char out[256] = "";
  ASSERT_EQ(engine_->getParameters("[\"rtc.encryption.master_key\"]", out, sizeof(out)), 0);
  EXPECT_NE(std::string(out).find(kMasterKey), std::string::npos) << "the secret was not taken";
  const std::string parameters =
      std::string("{\"rtc.encryption.master_key\":\"") + kMasterKey + "\"}";
  ASSERT_EQ(engine_->setParameters(parameters.c_str()), 0);
  EncryptionConfig config;
  config.mode = 4;
  config.key = kMasterKey;
  engine_->enableEncryption(true, config, 0);
  engine_->release(true);
  engine_ = nullptr;
  commons::flushLog();
  canary.scanFolder(folder_.path());
  EXPECT_FALSE(canary.scanned().empty()) << "no log was written";
  EXPECT_TRUE(canary.leaks().empty() && canary.unreadable().empty()) << canary.report();
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
