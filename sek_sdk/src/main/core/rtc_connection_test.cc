#include "sek_sdk/src/main/core/rtc_connection.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/miscellaneous/channel_quiter.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/stats_collector.h"
#include "sek_sdk/src/facilities/tools/crash_records.h"
#include "sek_sdk/src/main/base_context/base_context.h"
#include "sek_sdk/src/main/base_context/connection_context.h"
#include "sek_sdk/src/main/base_context/network_monitor.h"
#include "sek_sdk/src/main/base_context/rtc_notification.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/core/connection_call_services.h"
#include "sek_sdk/src/utils/jni/cache_storage.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/event_async_queue.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/engine_performance_record.h"
#include "sek_sdk_private/src/call_types/debug_command.h"
#include "testing/call_engine_fakes/recording_event_handler.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/scoped_temp_dir.h"
#include "testing/runtime/wait.h"
#include "testing/service_fakes/service_fakes.h"

namespace qovix {
namespace rtc {
namespace {

using testing::RecordingEventHandler;

// Answers TDS values from a map keyed "plan/group/key".
class MapConfigService : public IConfigService {
 public:
  std::string getCdsValue(const std::string&) override { return ""; }
  std::string getTdsValue(const std::string& plan, int group, const std::string& key) override {
    auto it = tds.find(plan + "/" + std::to_string(group) + "/" + key);
    return it != tds.end() ? it->second : "";
  }
  std::map<std::string, std::string> tds;
};

class RecordingCollector : public StatsCollector {
 public:
  void start() override {}
  void stop() override {}
  void addStatsObserver(IStatsObserver*) override {}
  void removeStatsObserver(IStatsObserver*) override {}
  void addConnection(IRtcConnection* connection) override { added.push_back(connection); }
  void removeConnection(IRtcConnection* connection) override { removed.push_back(connection); }
  std::vector<IRtcConnection*> added;
  std::vector<IRtcConnection*> removed;
};

class RecordingLocalUser : public IConnectionLocalUser {
 public:
  void setChannelProfile(int32_t profile) override {
    calls.push_back("profile " + std::to_string(profile));
  }
  void setVideoPlayoutDelayMaxMs(int32_t ms) override {
    calls.push_back("max " + std::to_string(ms));
  }
  void setVideoPlayoutDelayMinMs(int32_t ms) override {
    calls.push_back("min " + std::to_string(ms));
  }
  void setPrerendererSmooth(bool on) override {
    calls.push_back(std::string("smooth ") + (on ? "on" : "off"));
  }
  void resetForLeave() override { calls.push_back("reset"); }
  LocalVideoTiming getLocalVideoTiming() override { return timing; }
  ~RecordingLocalUser() override {
    if (onDestroyed) onDestroyed();
  }
  std::vector<std::string> calls;
  LocalVideoTiming timing;
  std::function<void()> onDestroyed;
};

class NetworkRecorder : public INetworkObserver {
 public:
  void onNetworkInfoUpdated(const NetworkInfo& info) override {
    qovix::commons::MutexLock lock(&mutex);
    values.push_back(info.videoEncoderTargetBitrateBps);
  }
  std::vector<int> snapshot() {
    qovix::commons::MutexLock lock(&mutex);
    return values;
  }
  qovix::commons::Mutex mutex;
  std::vector<int> values;
};

void onMajor(const std::function<void()>& f) { testing::runOnMajorWorker(f); }

class RtcConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    commons::initUtilities();
    base::QovixServiceConfigEx config;
    base_context_ = std::make_unique<base::BaseContext>(nullptr, config, nullptr);
    storage_ = std::make_shared<testing::FakeCacheStorage>(true);
    relay_ = util::GlobalErrorRelay::create();
    setLocalUserMaker([this](const LocalUserConfig& config) {
      user_configs_.push_back(config);
      auto user = std::make_unique<RecordingLocalUser>();
      last_user_ = user.get();
      return user;
    });
  }
  void TearDown() override {
    setLocalUserMaker(nullptr);
    base_context_.reset();
    commons::uninitUtilities();
  }

  ConnectionServices services() {
    ConnectionServices s;
    s.configService = [this] { return &config_; };
    s.openCacheStorage = [this] { return storage_; };
    s.useStringUid = [this] { return use_string_uid_; };
    s.unregisterConnection = [this](conn_id_t id) { unregistered_.push_back(id); };
    s.statsCollector = [this] { return collector_; };
    s.errorRelay = relay_;
    s.logFolder = [this] { return log_folder_.path(); };
    s.eventProxy = &proxy_;
    s.tick = clock_.source();
    return s;
  }
  std::unique_ptr<RtcConnectionImpl> makeConnection(conn_id_t id = 7, int32_t role = 1) {
    return std::make_unique<RtcConnectionImpl>(base_context_.get(), id, role, services());
  }
  // The current values of `keys` in the connection's engine.
  commons::JsonDocument values(RtcConnectionImpl& connection, const char* keys) {
    commons::JsonDocument out;
    onMajor([&] { connection.getParameters(keys, out); });
    return out;
  }
  void recordCrash(const std::string& info_json, const std::string& context_json) {
    commons::writeInt64(storage_.get(), base::kCrashBookkeepingTable, base::kSdkCrashKey, 1, 0);
    commons::writeString(storage_.get(), util::kCrashInfoTable, util::kCrashInfoKey, info_json, 0);
    commons::writeString(storage_.get(), util::kCrashInfoTable, util::kCrashContextKey,
                         context_json, 0);
  }
  void enableDump(const std::string& dump, const std::string& upload) {
    config_.tds["tag.dump_policy/0/rtc.enable_xdump"] = dump;
    config_.tds["tag.dump_policy/0/rtc.enable_xdump_upload"] = upload;
  }

  std::unique_ptr<base::BaseContext> base_context_;
  std::shared_ptr<testing::FakeCacheStorage> storage_;
  std::shared_ptr<util::GlobalErrorRelay> relay_;
  std::shared_ptr<RecordingCollector> collector_ = std::make_shared<RecordingCollector>();
  MapConfigService config_;
  RecordingEventHandler proxy_;
  testing::FakeClock clock_;
  testing::ScopedTempDir log_folder_;
  bool use_string_uid_ = false;
  std::vector<conn_id_t> unregistered_;
  std::vector<LocalUserConfig> user_configs_;
  RecordingLocalUser* last_user_ = nullptr;
  base::QovixServiceConfiguration service_config_;
};

TEST_F(RtcConnectionTest, SecondInitializeChangesNothing) {
  auto connection = makeConnection();
  RtcConnectionConfigurationEx first;
  first.channelProfile = 5;
  first.kemList = {"a"};
  ASSERT_EQ(connection->initializeEx(service_config_, first), 0);
  ConnectionContext* context = connection->connectionContext();
  CallContext* call = connection->getCallContext();
  ASSERT_NE(call, nullptr);

  RtcConnectionConfigurationEx second;
  second.channelProfile = 3;
  EXPECT_EQ(connection->initializeEx(service_config_, second), 0);
  EXPECT_EQ(connection->connectionContext(), context);
  EXPECT_EQ(connection->getCallContext(), call);
  EXPECT_EQ(connection->storedConfiguration().channelProfile, 5);
  EXPECT_EQ(connection->storedConfiguration().kemList, std::vector<std::string>{"a"});
  EXPECT_EQ(connection->getCcType(), 3);
  EXPECT_EQ(user_configs_.size(), 1u);
  EXPECT_EQ(collector_->added.size(), 1u);
}

TEST_F(RtcConnectionTest, PortRangeAndKemListAreWrittenAsValidJson) {
  const std::string longName(90, 'k');
  struct Case {
    int32_t minPort;
    int32_t maxPort;
    std::vector<std::string> kemList;
    const char* expectedRange;  // compact JSON of "rtc.udp_port_range"
  };
  const Case cases[] = {
      {0, 5000, {}, "[-1,-1]"},
      {4000, 0, {"one"}, "[-1,-1]"},
      {4000, 5000, {"a", "b", "c"}, "[4000,5000]"},
      {1, 65535, {longName + "1", longName + "2"}, "[1,65535]"},
      {4000, 5000, {"quo\"te", "back\\slash"}, "[4000,5000]"},
  };
  conn_id_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expectedRange);
    auto connection = makeConnection(id++);
    RtcConnectionConfigurationEx config;
    config.minPort = c.minPort;
    config.maxPort = c.maxPort;
    config.kemList = c.kemList;
    ASSERT_EQ(connection->initializeEx(service_config_, config), 0);
    commons::JsonDocument out = values(*connection, "[\"rtc.udp_port_range\",\"rtc.kem_list\"]");
    EXPECT_EQ(out.getArray("rtc.udp_port_range").toString(), c.expectedRange);
    commons::JsonDocument list = out.getArray("rtc.kem_list");
    ASSERT_EQ(list.arraySize(), static_cast<int>(c.kemList.size())) << out.toString();
    for (size_t i = 0; i < c.kemList.size(); ++i) {
      EXPECT_EQ(list.stringAt(static_cast<int>(i), ""), c.kemList[i]);
    }
  }
}

TEST_F(RtcConnectionTest, ChannelProfileSetsCcTypeAndNewKem) {
  struct Case {
    int32_t profile;
    int32_t ccType;
    bool newKem;
  };
  const Case cases[] = {{1, 0, false}, {3, 2, false}, {5, 3, true}, {0, 0, false}, {2, 0, false}};
  conn_id_t id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    auto connection = makeConnection(id++);
    RtcConnectionConfigurationEx config;
    config.channelProfile = c.profile;
    ASSERT_EQ(connection->initializeEx(service_config_, config), 0);
    EXPECT_EQ(connection->getCcType(), c.ccType);
    commons::JsonDocument out = values(*connection, "[\"rtc.new_kem\"]");
    EXPECT_EQ(out.getBool("rtc.new_kem", !c.newKem), c.newKem);
    ASSERT_EQ(user_configs_.size(), static_cast<size_t>(id - 1));
    EXPECT_EQ(user_configs_.back().ccType, c.ccType);
    EXPECT_EQ(user_configs_.back().channelProfile, c.profile);
  }
}

TEST_F(RtcConnectionTest, ProfileThreeSetsZeroPlayoutDelaysAndClearsSmoothing) {
  auto connection = makeConnection();
  RtcConnectionConfigurationEx config;
  config.channelProfile = 3;
  ASSERT_EQ(connection->initializeEx(service_config_, config), 0);
  ASSERT_NE(last_user_, nullptr);
  EXPECT_EQ(last_user_->calls,
            (std::vector<std::string>{"profile 3", "max 0", "min 0", "smooth off"}));
  EXPECT_FALSE(connection->isPrerendererSmooth());

  auto other = makeConnection(8);
  ASSERT_EQ(other->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  EXPECT_EQ(last_user_->calls, std::vector<std::string>{"profile 1"});
  EXPECT_TRUE(other->isPrerendererSmooth());
}

TEST_F(RtcConnectionTest, InitializationWritesTheCallParameters) {
  auto connection = makeConnection(7, 1);
  RtcConnectionConfigurationEx config;
  config.autoSubscribeAudio = false;
  config.autoSubscribeVideo = true;
  config.clientType = 9;
  ASSERT_EQ(connection->initializeEx(service_config_, config), 0);
  commons::JsonDocument out = values(
      *connection,
      "[\"rtc.audio.enabled\",\"rtc.video.enabled\",\"rtc.channel_profile\",\"rtc.client_role\","
      "\"rtc.audio.mute_me\",\"rtc.audio.mute_peers\",\"rtc.video.mute_peers\","
      "\"rtc.client_type\"]");
  EXPECT_TRUE(out.getBool("rtc.audio.enabled", false));
  EXPECT_TRUE(out.getBool("rtc.video.enabled", false));
  EXPECT_EQ(out.getInt("rtc.channel_profile", -1), 1);
  EXPECT_EQ(out.getInt("rtc.client_role", -1), 1);
  EXPECT_TRUE(out.getBool("rtc.audio.mute_me", false));
  EXPECT_TRUE(out.getBool("rtc.audio.mute_peers", false));
  EXPECT_FALSE(out.getBool("rtc.video.mute_peers", true));
  EXPECT_EQ(out.getInt("rtc.client_type", -1), 9);
}

TEST_F(RtcConnectionTest, CallContextTakesTheProcessServicesAndTheConnectionSinks) {
  ConnectionServices with_call = services();
  with_call.callServices = [] {
    CallServices call;
    call.configFolder = "/config/here";
    return call;
  };
  auto connection =
      std::make_unique<RtcConnectionImpl>(base_context_.get(), 7, 1, std::move(with_call));
  ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  std::vector<uint32_t> videos;
  onMajor([&] {
    ReceivePacketHandler handler;
    handler.videoPacketHandler = [&](ConnectionVideoPacket& packet) {
      videos.push_back(packet.seq);
    };
    connection->subscribeReceivePacketHandler(std::move(handler));
    CallContext* call = connection->getCallContext();
    EXPECT_EQ(call->services().configFolder, "/config/here");
    const MediaReceivers& receivers = call->mediaReceivers();
    ASSERT_NE(receivers.videoSink, nullptr);
    EXPECT_NE(receivers.audioBatchSink, nullptr);
    EXPECT_NE(receivers.videoMessages, nullptr);
    VideoPacketRecord packet;
    packet.uid = 55;
    packet.sequence = 12;
    EXPECT_EQ(receivers.videoSink->filter(packet), 0);
  });
  EXPECT_EQ(videos, std::vector<uint32_t>{12});

  // The process's services without a base context: only the media makers.
  CallServices bare = makeProcessCallServices(nullptr, nullptr);
  EXPECT_TRUE(bare.media.makeAssembler);
  EXPECT_FALSE(bare.makeLinkManager);
  EXPECT_FALSE(bare.makeUserAccountClient);
  EXPECT_FALSE(bare.makeCrossChannelManager);
  CallServices full = makeProcessCallServices(base_context_.get(), nullptr);
  EXPECT_TRUE(full.makeLinkManager);
  EXPECT_TRUE(full.makeApClient);
  EXPECT_TRUE(full.makeUserAccountClient);
  EXPECT_TRUE(full.makeCrossChannelManager);
  EXPECT_FALSE(full.quitChannel);
  EXPECT_FALSE(full.stopQuitChannel);

  // With a quitter, a call back in its channel stops that channel's quit
  // notices under the process's app id.
  class RemoveRecorder : public InertChannelQuitter {
   public:
    void remove(const std::string& app_id, uint32_t first_id, uint32_t second_id) override {
      removed.push_back(app_id + ":" + std::to_string(first_id) + ":" + std::to_string(second_id));
    }
    std::vector<std::string> removed;
  };
  auto quitter = std::make_shared<RemoveRecorder>();
  CallServices quitting = makeProcessCallServices(base_context_.get(), quitter);
  ASSERT_TRUE(quitting.stopQuitChannel);
  quitting.stopQuitChannel(31, 7);
  EXPECT_EQ(quitter->removed, std::vector<std::string>{base_context_->appId() + ":31:7"});
}

TEST_F(RtcConnectionTest, StringUidServiceLeavesCompatibleMode) {
  use_string_uid_ = true;
  auto connection = makeConnection();
  ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  bool compatible = true;
  onMajor([&] { compatible = connection->getCallContext()->compatibleMode(); });
  EXPECT_FALSE(compatible);
}

TEST_F(RtcConnectionTest, InitializeTakesTheRoleOfTheConstructor) {
  auto connection = makeConnection(7, 1);
  RtcConnectionConfiguration config;
  config.clientRoleType = 1;
  config.minPort = 4000;
  config.maxPort = 4100;
  ASSERT_EQ(connection->initialize(service_config_, config), 0);
  RtcConnectionConfigurationEx stored = connection->storedConfiguration();
  EXPECT_EQ(stored.clientRoleType, 2);
  EXPECT_EQ(stored.clientType, 0);
  EXPECT_EQ(stored.minPort, 4000);
  EXPECT_EQ(user_configs_.back().clientRole, 1);
}

TEST_F(RtcConnectionTest, StoredErrorsReplayOldestFirst) {
  for (int count : {1, 4}) {
    SCOPED_TRACE(count);
    relay_ = util::GlobalErrorRelay::create();
    for (int i = 1; i <= count; ++i) {
      relay_->onGlobalError({0, 1000 + i, "error " + std::to_string(i)});
    }
    proxy_.clear();
    auto connection = makeConnection();
    ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
    std::vector<std::string> direct;
    for (const std::string& line : proxy_.events()) direct.push_back(line);
    // Each error reaches the proxy directly, and again through the
    // notification's event packer (which is built over the proxy) as the
    // code applications are told: 1001 is reported as 3, and 1004 is not
    // forwarded to applications at all.
    const char* const reported[] = {"", "3", "1002", "1003", nullptr};
    std::vector<std::string> expected;
    for (int i = std::max(1, count - 2); i <= count; ++i) {
      std::string text = " error " + std::to_string(i);
      expected.push_back("onError " + std::to_string(1000 + i) + text);
      if (reported[i] != nullptr) expected.push_back(std::string("onError ") + reported[i] + text);
    }
    EXPECT_EQ(direct, expected);
  }
}

TEST_F(RtcConnectionTest, TargetMayRegisterAConnectionFromOnError) {
  relay_->onGlobalError({0, 1001, "stored"});
  auto second = makeConnection(9);
  std::atomic<int> hooks{0};
  proxy_.onErrorHook = [&](int) {
    if (hooks++ == 0) relay_->addConnection(second.get());
  };
  auto first = makeConnection(8);
  ASSERT_EQ(first->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  EXPECT_GE(hooks.load(), 1);
  proxy_.onErrorHook = nullptr;
  relay_->removeConnection(second.get());
}

TEST_F(RtcConnectionTest, StopServiceMarksStoppingAndDisconnectsWithoutEvent) {
  auto connection = makeConnection();
  ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  RecordingEventHandler target;
  ASSERT_EQ(connection->addEventTarget(&target, false), 1);
  connection->setConnectionState(kConnectionConnected);
  proxy_.clear();
  EXPECT_EQ(connection->stopService(true), 0);
  EXPECT_EQ(connection->getConnectionState(), kConnectionDisconnected);
  EXPECT_EQ(connection->connectionContext(), nullptr);
  EXPECT_EQ(connection->getCallContext(), nullptr);
  EXPECT_TRUE(proxy_.events().empty());
  EXPECT_TRUE(target.events().empty());
  // Stopped connections hear no more global errors.
  relay_->onGlobalError({0, 5, "late"});
  EXPECT_TRUE(proxy_.events().empty());
  // initializeEx builds everything again.
  EXPECT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  EXPECT_NE(connection->getCallContext(), nullptr);
}

// The local user keeps the call context and runs its timers against it; a
// stop (the service going while the application still holds the connection)
// must not leave it alive over a freed call context.
TEST_F(RtcConnectionTest, StopServiceDropsTheLocalUserBeforeTheCallContext) {
  auto connection = makeConnection();
  ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  ASSERT_NE(last_user_, nullptr);
  int destroyed = 0;
  bool call_context_alive = false;
  last_user_->onDestroyed = [&] {
    ++destroyed;
    ConnectionContext* context = connection->connectionContext();
    call_context_alive = context != nullptr && context->callContext() != nullptr;
  };
  EXPECT_EQ(connection->stopService(false), 0);
  EXPECT_EQ(destroyed, 1);
  EXPECT_TRUE(call_context_alive);
  // Later operations find no local user and do nothing.
  EXPECT_EQ(connection->setChannelProfile(3), 0);
  connection.reset();
  EXPECT_EQ(destroyed, 1);
}

// An application reaches the parameters through the connection's public
// interface, from its own thread; the helper it holds stays safe to call
// after the service stopped the connection.
TEST_F(RtcConnectionTest, TheApplicationsParameterHelperOutlivesTheCallContext) {
  auto connection = makeConnection();
  IRtcConnection& api = *connection;
  EXPECT_EQ(api.getParameterHelper(), nullptr);
  ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  base::ParameterHelper* parameters = api.getParameterHelper();
  ASSERT_NE(parameters, nullptr);
  EXPECT_EQ(parameters->setInt("rtc.join_channel_timeout", 3000), 0);
  int timeout = 0;
  EXPECT_EQ(parameters->getInt("rtc.join_channel_timeout", timeout), 0);
  EXPECT_EQ(timeout, 3000);
  int stored = 0;
  onMajor([&] {
    stored = connection->getCallContext()->parameters().network.joinChannelTimeout.value();
  });
  EXPECT_EQ(stored, 3000);
  EXPECT_EQ(parameters->setParameters("{not json"), -2);

  ASSERT_EQ(connection->stopService(false), 0);
  EXPECT_EQ(parameters->setInt("rtc.join_channel_timeout", 10), -7);
  EXPECT_EQ(parameters->getInt("rtc.join_channel_timeout", timeout), -7);
}

TEST_F(RtcConnectionTest, DestroyingAnUninitialisedConnectionUnregistersIt) {
  auto connection = makeConnection(42);
  EXPECT_EQ(connection->stopService(true), 0);
  IRtcConnection* raw = connection.get();
  connection.reset();
  EXPECT_EQ(unregistered_, std::vector<conn_id_t>{42});
  EXPECT_EQ(collector_->removed, std::vector<IRtcConnection*>{raw});
}

TEST_F(RtcConnectionTest, AccessorsBeforeInitialisation) {
  auto connection = makeConnection();
  uint32_t uid = 77;
  EXPECT_FALSE(connection->getUidByUserAccount("someone", &uid));
  EXPECT_EQ(uid, 0u);
  std::string account = "x";
  EXPECT_FALSE(connection->getUserAccountByUid(5, &account));
  EXPECT_EQ(account, "");
  EXPECT_EQ(connection->getLocalUid(), 0u);
  EXPECT_EQ(connection->getCallContext(), nullptr);
  EXPECT_EQ(connection->getCallParameterHelper(), nullptr);
  EXPECT_EQ(connection->getLocalUser(), nullptr);
  EXPECT_FALSE(connection->isLocalUserUid(0));
  EXPECT_EQ(connection->setParameters("{\"rtc.a\":1}", false, false), -7);
  EXPECT_EQ(connection->addEventTarget(&proxy_, false), 0);
  EXPECT_EQ(connection->resetLocalUserForLeave(), 0);
  TConnectionInfo info = connection->getConnectionInfo();
  EXPECT_EQ(info.id, 7u);
  EXPECT_EQ(info.state, kConnectionDisconnected);
  EXPECT_FALSE(connection->isConnected());
}

TEST_F(RtcConnectionTest, AccessorsAndForwardersAfterInitialisation) {
  auto connection = makeConnection();
  ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  CallContext* call = connection->getCallContext();
  onMajor([&] {
    call->setLocalUid(1234);
    call->setLocalUserAccount("alice");
  });
  connection->setLocalUserId("alice");
  connection->setChannelId("room");
  uint32_t uid = 0;
  EXPECT_TRUE(connection->getUidByUserAccount("alice", &uid));
  EXPECT_EQ(uid, 1234u);
  EXPECT_TRUE(connection->isLocalUserUid(1234));
  EXPECT_FALSE(connection->isLocalUserUid(99));
  EXPECT_EQ(connection->getLocalUid(), 1234u);
  EXPECT_EQ(connection->getCallParameterHelper(), &call->getCallParameterHelper());
  EXPECT_TRUE(connection->hasConnectionWorker());
  TConnectionInfo info = connection->getConnectionInfo();
  EXPECT_EQ(info.channelId, "room");
  EXPECT_EQ(info.localUserId, "alice");
  EXPECT_EQ(connection->resetLocalUserForLeave(), 0);
  EXPECT_EQ(last_user_->calls.back(), "reset");

  // Results of the connection's own API calls reach the handler unless quiet.
  proxy_.clear();
  onMajor([&] { connection->reportApiCallResult(-4, "rtc.x", nullptr); });
  EXPECT_EQ(proxy_.events(), std::vector<std::string>{"onApiCallResult 4 rtc.x"});
  int result = 0;
  onMajor([&] { result = connection->setParameters("[1]", false, false); });
  EXPECT_EQ(result, -2);
  onMajor([&] { result = connection->setParameters("{\"rtc.channel_profile\":2}", false, true); });
  EXPECT_EQ(result, 0);
  bool zero_or_two = false;
  onMajor([&] { zero_or_two = connection->isProfileZeroOrTwo(); });
  EXPECT_TRUE(zero_or_two);
  onMajor([&] { connection->setContextValue(1); });
  EXPECT_EQ(connection->connectionContext()->externalEncryption(), 1);
}

TEST_F(RtcConnectionTest, EchoTestRunsOnlyFromAnIdleCall) {
  auto connection = makeConnection();
  EXPECT_EQ(connection->startEchoTest(), -7);
  ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  CallContext* call = connection->getCallContext();
  proxy_.clear();
  EXPECT_EQ(connection->stopEchoTest(), -5);
  EXPECT_EQ(connection->startEchoTest(), 0);
  CallState state = CallState::kIdle;
  onMajor([&] { state = call->callState(); });
  EXPECT_EQ(state, CallState::kEchoTest);
  EXPECT_EQ(connection->startEchoTest(), -5);
  EXPECT_EQ(connection->stopEchoTest(), 0);
  onMajor([&] { state = call->callState(); });
  EXPECT_EQ(state, CallState::kIdle);
  // Each refusal raised an error event; error 5 reaches applications as
  // error 4.
  size_t errors = 0;
  for (const std::string& event : proxy_.events()) {
    if (event.rfind("onError 4", 0) == 0) ++errors;
  }
  EXPECT_EQ(errors, 2u);
}

TEST_F(RtcConnectionTest, NetworkReportsReachTheNetworkMonitor) {
  // The base context initialises on the major worker, before this task.
  ASSERT_NE(base_context_->getWorker(), nullptr);
  auto connection = makeConnection();
  base::NetworkInfo info;
  info.networkType = base::kNetworkWifi;
  info.localIp4 = "192.0.2.10";
  onMajor([&] { connection->updateNetworkInfo(info); });
  base::NetworkInfo seen;
  // The report is applied by a task posted before this one.
  onMajor([&] { seen = base_context_->networkMonitor()->networkInfo(); });
  EXPECT_EQ(seen.networkType, base::kNetworkWifi);
  EXPECT_EQ(seen.localIp4, "192.0.2.10");
}

TEST(QueueStatisticsTest, CountsAreSummedAndWaitsKeepTheLarger) {
  EnginePerformanceRecord record;
  record.pendingTasks = 2;
  record.pickedTasks = 3;
  record.averageWaitMs = 40;
  record.maxWaitMs = 5;
  record.cycleSample = 1ull << 33;
  record.cpuTimeSample = 7;
  commons::QueueStatistics queue;
  queue.pendingTasks = 10;
  queue.pickedTasks = 20;
  queue.averageWaitMs = 30;
  queue.maxWaitMs = 50;
  queue.cycleSample = 1ull << 33;
  queue.cpuTimeSample = 8;
  addQueueStatistics(record, queue);
  EXPECT_EQ(record.pendingTasks, 12u);
  EXPECT_EQ(record.pickedTasks, 23u);
  EXPECT_EQ(record.averageWaitMs, 40u);
  EXPECT_EQ(record.maxWaitMs, 50u);
  EXPECT_EQ(record.cycleSample, 1ull << 34);
  EXPECT_EQ(record.cpuTimeSample, 15u);
}

TEST_F(RtcConnectionTest, ThePerformanceRecordTakesTheMajorWorkersQueue) {
  auto connection = makeConnection();
  ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  CallContext* call = connection->getCallContext();
  EnginePerformanceRecord record;
  record.pickedTasks = 7;
  record.maxWaitMs = 0xFFFFFFFFu;
  onMajor([&] { call->enginePerformanceSignalA.emit(record); });
  // This very task was picked from the major worker's queue.
  EXPECT_GT(record.pickedTasks, 7u);
  EXPECT_EQ(record.maxWaitMs, 0xFFFFFFFFu);
}

TEST_F(RtcConnectionTest, BandwidthUpdatesReachNetworkObserversOnce) {
  auto connection = makeConnection();
  NetworkRecorder observer;
  ASSERT_EQ(connection->registerNetworkObserver(&observer), 0);
  EXPECT_EQ(connection->registerNetworkObserver(nullptr), -2);
  for (int value : {0, -5, 300, 300, 400}) connection->onBandwidthUpdated(&value);
  connection->onBandwidthUpdated(nullptr);
  // Everything posted before this has run on the callback worker.
  commons::utilitiesContext()->threadPool->callbackWorker()->flushTasks(QOVIX_FROM_HERE);
  EXPECT_EQ(observer.snapshot(), (std::vector<int>{300, 400}));
  EXPECT_EQ(connection->unregisterNetworkObserver(&observer), 0);
}

TEST_F(RtcConnectionTest, TextsReadOnAnotherThreadDuringUpdates) {
  auto connection = makeConnection();
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      TConnectionInfo info = connection->getConnectionInfo();
      EXPECT_TRUE(info.localUserId.empty() || info.localUserId[0] == 'u');
      CallStatsRecord stats = connection->getLastCallStats();
      EXPECT_GE(stats.userCount, 0);
    }
  });
  for (int i = 0; i < 500; ++i) {
    connection->setLocalUserId(("u" + std::to_string(i)).c_str());
    connection->setChannelId("c" + std::to_string(i));
    CallStatsRecord stats;
    stats.userCount = i;
    connection->setLastCallStats(stats);
  }
  done = true;
  reader.join();
  EXPECT_EQ(connection->localUserId(), "u499");
}

TEST_F(RtcConnectionTest, ConnectedTimeIsSetOnceAndTimingFieldsFollowTheJoin) {
  auto connection = makeConnection();
  ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
  onMajor([&] { connection->noteJoinStarted(); });
  clock_.advance(100);
  EXPECT_EQ(connection->getLastCallStats().joinToConnectedMs, 0);
  connection->setConnectionState(kConnectionConnected);
  clock_.advance(50);
  connection->setConnectionState(kConnectionReconnecting);
  connection->setConnectionState(kConnectionConnected);
  onMajor([&] {
    connection->noteRemoteAudioPacket();
    connection->noteRemoteVideoPacket(true);
    connection->noteRemoteVideoPacket(true);
  });
  clock_.advance(25);
  onMajor([&] {
    connection->noteRemoteVideoPacket(false);
    connection->noteRemoteVideoPacket(true);  // after the first clean one: not counted
  });
  CallStatsRecord stats = connection->getLastCallStats();
  EXPECT_EQ(stats.connectionId, 7);
  EXPECT_EQ(stats.joinToConnectedMs, 100);
  EXPECT_EQ(stats.joinToFirstAudioMs, 150);
  EXPECT_EQ(stats.joinToFirstVideoPacketMs, 150);
  EXPECT_EQ(stats.joinToFirstCleanVideoPacketMs, 175);
  EXPECT_EQ(stats.flaggedVideoPackets, 2);
  EXPECT_EQ(stats.unmuteToFirstVideoPacketMs, 0);

  // Unmuting all remote video starts the unmute timings.
  onMajor([&] {
    connection->noteMuteAllRemoteVideo(true);
    connection->noteMuteAllRemoteVideo(false);
  });
  last_user_->timing.times[6] = static_cast<int64_t>(clock_.now + 40);
  last_user_->timing.times[7] = static_cast<int64_t>(clock_.now + 60);
  clock_.advance(10);
  onMajor([&] { connection->noteRemoteVideoPacket(false); });
  stats = connection->getLastCallStats();
  EXPECT_EQ(stats.unmuteToFirstVideoPacketMs, 10);
  EXPECT_EQ(stats.unmuteToFirstCleanVideoPacketMs, 10);
  EXPECT_EQ(stats.unmuteToLocalVideoTime7Ms, 40);
  EXPECT_EQ(stats.unmuteToLocalVideoTime8Ms, 60);
  LastCallStatsEx ex = connection->getLastCallStatsEx();
  EXPECT_EQ(ex.callContext, connection->getCallContext());
  EXPECT_EQ(ex.reserved, nullptr);
}

// Counts the crash reports and dump commands a call context emits.
struct CrashSignals : SignalSubscriber {
  void attach(CallContext* call) {
    call->crashReportSignal.connect(
        this, [this](const CrashEventRecord& record) { reports.push_back(record); });
    call->debugCommandSignal.connect(
        this, [this](const DebugCommand& command) { commands.push_back(command); });
  }
  std::vector<CrashEventRecord> reports;
  std::vector<DebugCommand> commands;
};

class CrashReportTest : public RtcConnectionTest {
 protected:
  void SetUp() override {
    RtcConnectionTest::SetUp();
    connection_ = makeConnection();
    ASSERT_EQ(connection_->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
    onMajor([&] { signals_.attach(connection_->getCallContext()); });
  }
  void TearDown() override {
    onMajor([&] { signals_.disconnectAllSignals(); });
    connection_.reset();
    RtcConnectionTest::TearDown();
  }
  std::string writeDump(const std::string& name) {
    std::string path = log_folder_.file(name);
    std::ofstream(path) << "MDMP";
    return path;
  }
  std::string infoJson(const std::string& crash_id, const std::string& dump_file) {
    return "{\"crashVer\":2,\"crashTs\":\"1700000000000\",\"crashId\":\"" + crash_id +
           "\",\"dumpFile\":\"" + dump_file + "\",\"isDumpFile\":\"true\"}";
  }

  std::unique_ptr<RtcConnectionImpl> connection_;
  CrashSignals signals_;
};

TEST_F(CrashReportTest, TwoConnectedStatesReportOnce) {
  enableDump("true", "true");
  recordCrash(infoJson("abc", writeDump("abc.dmp")), "{\"channelName\":\"room\",\"buildNo\":7}");
  connection_->setConnectionState(kConnectionConnected);
  connection_->setConnectionState(kConnectionConnected);
  onMajor([] {});
  ASSERT_EQ(signals_.reports.size(), 1u);
  EXPECT_EQ(signals_.reports[0].info.crashId, "abc");
  EXPECT_EQ(signals_.reports[0].info.crashTs, 1700000000000u);
  EXPECT_TRUE(signals_.reports[0].info.isDumpFile);
  EXPECT_EQ(signals_.reports[0].context.channelName, "room");
  EXPECT_EQ(signals_.reports[0].context.buildNo, 7);
  ASSERT_EQ(signals_.commands.size(), 1u);
  EXPECT_EQ(signals_.commands[0].command, "collect.dump");
  EXPECT_EQ(signals_.commands[0].commandId, "abc");
  EXPECT_EQ(signals_.commands[0].parameters.at("crash_id"), "abc");
  EXPECT_EQ(signals_.commands[0].parameters.at("dump_file"), log_folder_.file("abc.dmp"));
  int64_t count = -1;
  commons::readInt64(storage_.get(), base::kCrashBookkeepingTable, base::kSdkCrashKey, &count,
                     nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(CrashReportTest, TdsValuesMustBeExactlyTrue) {
  struct Case {
    const char* dump;
    const char* upload;
    size_t reports;
    size_t commands;
  };
  const Case cases[] = {
      {"True", "true", 0, 0}, {"true ", "true", 0, 0}, {"", "true", 0, 0},
      {"true", "TRUE", 1, 0}, {"true", "true", 1, 1},
  };
  std::string dump = writeDump("abc.dmp");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dump) + "/" + c.upload);
    signals_.reports.clear();
    signals_.commands.clear();
    enableDump(c.dump, c.upload);
    recordCrash(infoJson("abc", dump), "{}");
    auto connection = makeConnection(11);
    ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
    CrashSignals signals;
    onMajor([&] { signals.attach(connection->getCallContext()); });
    connection->setConnectionState(kConnectionConnected);
    EXPECT_EQ(signals.reports.size(), c.reports);
    EXPECT_EQ(signals.commands.size(), c.commands);
    onMajor([&] { signals.disconnectAllSignals(); });
  }
}

TEST_F(CrashReportTest, NoRecordedCrashReadsNothing) {
  enableDump("true", "true");
  recordCrash(infoJson("abc", writeDump("abc.dmp")), "{}");
  commons::writeInt64(storage_.get(), base::kCrashBookkeepingTable, base::kSdkCrashKey, 0, 0);
  connection_->setConnectionState(kConnectionConnected);
  EXPECT_TRUE(signals_.reports.empty());
  EXPECT_TRUE(signals_.commands.empty());
}

TEST_F(CrashReportTest, OnlyOwnDumpFilesAreCollected) {
  enableDump("true", "true");
  testing::ScopedTempDir elsewhere;
  std::string outside = elsewhere.file("abc.dmp");
  std::ofstream(outside) << "secret";
  std::string link = log_folder_.file("lnk.dmp");
  ASSERT_EQ(::symlink(outside.c_str(), link.c_str()), 0);
  std::string inside = writeDump("abc.dmp");
  std::string no_id = writeDump(".dmp");
  struct Case {
    std::string name;
    std::string crash_id;
    std::string dump_file;
    bool isDumpFile;
    size_t commands;
  };
  const Case cases[] = {
      {"inside", "abc", inside, true, 1},
      {"outside", "abc", outside, false, 0},
      {"symlink out", "lnk", link, false, 0},
      {"missing", "zzz", log_folder_.file("zzz.dmp"), false, 0},
      {"dotdot", "abc", log_folder_.path() + "/../" + "abc.dmp", false, 0},
      {"other name", "xyz", inside, false, 0},
      {"empty crash id", "", no_id, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recordCrash(infoJson(c.crash_id, c.dump_file), "{}");
    auto connection = makeConnection(12);
    ASSERT_EQ(connection->initializeEx(service_config_, RtcConnectionConfigurationEx()), 0);
    CrashSignals signals;
    onMajor([&] { signals.attach(connection->getCallContext()); });
    testing::LogCapture log;
    connection->setConnectionState(kConnectionConnected);
    ASSERT_EQ(signals.reports.size(), 1u);
    EXPECT_EQ(signals.reports[0].info.isDumpFile, c.isDumpFile);
    EXPECT_EQ(signals.commands.size(), c.commands);
    onMajor([&] { signals.disconnectAllSignals(); });
    connection.reset();
    if (!c.isDumpFile) {
      EXPECT_EQ(log.count("crash dump not usable"), 1);
      EXPECT_EQ(log.count(c.dump_file), 0) << "the path is masked";
    }
    if (c.crash_id.empty()) {
      EXPECT_EQ(log.count("[CON]: crash id not found"), 1);
    }
  }
}

TEST_F(CrashReportTest, PravikCountersGoToTheCallOnly) {
  int ids[] = {1, 2};
  int values[] = {10, 20};
  EXPECT_EQ(connection_->reportPravikCounters(ids, values, 0, ""), -2);
  EXPECT_EQ(connection_->reportPravikCounters(nullptr, values, 2, ""), -2);
  EXPECT_EQ(connection_->reportPravikCounters(ids, nullptr, 2, ""), -2);
  CallContext* call = connection_->getCallContext();
  onMajor([&] {
    call->setLocalUid(55);
    call->setLocalUserAccount("me");
  });
  EXPECT_EQ(connection_->reportPravikCounters(ids, values, 2, "nobody"), -2);
  testing::LogCapture log;
  EXPECT_EQ(connection_->reportPravikCounters(ids, values, 2, nullptr), -8);
  EXPECT_EQ(log.count("failed to report Pravik counters"), 1);

  std::vector<std::pair<uint32_t, std::vector<CounterPair>>> seen;
  SignalSubscriber subscriber;
  onMajor([&] {
    call->setCallState(CallState::kCall);
    call->pravikCounterSignal.connect(&subscriber,
                                      [&](uint32_t uid, const std::vector<CounterPair>& counters) {
                                        seen.push_back({uid, counters});
                                      });
  });
  EXPECT_EQ(connection_->reportPravikCounters(ids, values, 2, "me"), 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 55u);
  ASSERT_EQ(seen[0].second.size(), 2u);
  EXPECT_EQ(seen[0].second[1].id, 2);
  EXPECT_EQ(seen[0].second[1].value, 20);
  onMajor([&] { subscriber.disconnectAllSignals(); });

  connection_->stopService(false);
  EXPECT_EQ(connection_->reportPravikCounters(ids, values, 2, "me"), -2);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
