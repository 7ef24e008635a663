#include "sek_sdk_private/src/live_stream/live_stream_service.h"

#include <cjson/cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "sek_sdk_private/src/live_stream/live_stream_test_support.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace live_stream {
namespace {

// What the fake controller was asked; outlives the controller, which the
// service destroys when it quits.
struct ControllerRecord {
  int starts = 0;
  int disconnects = 0;
  int sendResult = 0;
  std::vector<WorkerAccount> configured;
  std::vector<std::string> sent;
  std::vector<bool> allocates;
};

// A controller that never opens a link: it records what the service asks.
class FakeController : public BaseStreamingController {
 public:
  FakeController(std::shared_ptr<LiveStreamContext> context, IStreamingControllerObserver* observer,
                 std::shared_ptr<ControllerRecord> record)
      : BaseStreamingController(std::move(context), observer), record_(std::move(record)) {}
  int start() override {
    ++record_->starts;
    return 0;
  }
  void setConfiguredAccount(const WorkerAccount& account) override {
    record_->configured.push_back(account);
  }
  int disconnect() override {
    ++record_->disconnects;
    return 0;
  }
  std::string workerToken() const override { return "worker-token-canary-31"; }
  uint32_t vid() const override { return 77; }
  int sendTaskRequest(const std::string& request, bool allocate) override {
    record_->sent.push_back(request);
    record_->allocates.push_back(allocate);
    return record_->sendResult;
  }

 private:
  std::shared_ptr<ControllerRecord> record_;
};

class TestService : public LiveStreamService {
 public:
  TestService(int stream_type, bool high_resolution, ILiveStreamServiceObserver* observer,
              std::shared_ptr<LiveStreamContext> context)
      : LiveStreamService(stream_type, high_resolution, observer, std::move(context)) {}
  std::shared_ptr<ControllerRecord> record = std::make_shared<ControllerRecord>();

 protected:
  std::unique_ptr<BaseStreamingController> makeController() override {
    return std::make_unique<FakeController>(context(), this, record);
  }
};

class RecordingManager : public ILiveStreamServiceObserver {
 public:
  void onMessage(int code, const std::string& text) override {
    calls.push_back("message " + std::to_string(code) + " " + text);
  }
  void onStatus(int code, const std::string& text) override {
    calls.push_back("status " + std::to_string(code) + " " + text);
  }
  void restartStreams() override { calls.push_back("restart"); }
  void restartCachedStreams() override { calls.push_back("restartCached"); }
  void onConnectionLost(int code) override { calls.push_back("lost " + std::to_string(code)); }
  void clear() override { calls.push_back("clear"); }
  std::vector<std::string> calls;
};

// "command action result serverCode" of every service event.
class EventLog : public rtc::SignalSubscriber {
 public:
  void watch(LiveStreamContext* context) {
    context->serviceEvent.connect(this, [this](const LiveStreamEvent& e) {
      lines.push_back(e.command + " " + e.action + " " + std::to_string(e.result) + " " +
                      std::to_string(e.serverCode) + " " + std::to_string(e.streamType));
    });
  }
  std::vector<std::string> lines;
};

class LiveStreamServiceTest : public LiveStreamTest {
 protected:
  void teardown() override {
    service_.reset();
    events_.disconnectAllSignals();
  }
  void make(int stream_type = kStreamTypeMix, bool high_resolution = false) {
    makeLive(stream_type);
    testing::runOnMajorWorker([&] {
      live_->params.workerAccounts = accounts_;
      live_->params.workerAddresses = addresses_;
      live_->streamType = 0;
      events_.watch(live_.get());
      service_ = std::make_unique<TestService>(stream_type, high_resolution, &manager_, live_);
    });
  }
  void joined() {
    service_->connect();
    service_->onWorkerConnected();
    manager_.calls.clear();
    events_.lines.clear();
  }

  std::vector<std::string> accounts_;
  std::vector<std::string> addresses_;
  RecordingManager manager_;
  EventLog events_;
  std::unique_ptr<TestService> service_;
};

TEST_F(LiveStreamServiceTest, ConstructionWritesTheContextAndPairsTheAccounts) {
  const struct {
    std::vector<std::string> accounts;
    std::vector<std::string> addresses;
    size_t pairs;
    bool warned;
  } cases[] = {
      {{}, {}, 0, true},
      {{"a1"}, {}, 0, false},
      {{"a1", "a2", "a3"}, {"h1:1", "h2:2"}, 2, false},
  };
  for (const auto& c : cases) {
    accounts_ = c.accounts;
    addresses_ = c.addresses;
    testing::LogLines lines;
    make(kStreamTypeMix, true);
    testing::runOnMajorWorker([&] {
      EXPECT_EQ(live_->streamType, kStreamTypeMix);
      EXPECT_TRUE(live_->highResolution);
      ASSERT_EQ(service_->configuredAccounts().size(), c.pairs);
      if (c.pairs > 0) {
        EXPECT_EQ(service_->configuredAccounts()[1].second, "h2:2");
      }
      EXPECT_EQ(service_->state(), LiveStreamService::kIdle);
      EXPECT_EQ(service_->sendTaskRequest("x", true), -3);  // no controller yet
      service_.reset();
    });
    EXPECT_EQ((lines.count("invalid configuration of account and addrInfo") > 0), c.warned);
  }
  // The raw type leaves the high-resolution flag alone.
  make(kStreamTypeRaw, true);
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(live_->streamType, kStreamTypeRaw);
    EXPECT_FALSE(live_->highResolution);
  });
}

TEST_F(LiveStreamServiceTest, JoinSuccessRestartsTheStreamsAndStopsTheTimer) {
  accounts_ = {"acc"};
  addresses_ = {"10.0.0.1:443"};
  make();
  testing::runOnMajorWorker([&] {
    service_->connect();
    EXPECT_EQ(service_->state(), LiveStreamService::kConnecting);
    EXPECT_TRUE(service_->connectTimerRunning());
    ASSERT_EQ(service_->record->configured.size(), 1u);
    EXPECT_EQ(service_->record->starts, 1);
    // A second connect while connecting changes nothing.
    service_->connect();
    EXPECT_EQ(service_->record->starts, 1);
    service_->onWorkerConnected();
    EXPECT_TRUE(service_->isJoined());
    EXPECT_FALSE(service_->connectTimerRunning());
    service_->onWorkerConnected();  // only logged
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"restart", "restartCached"}));
    EXPECT_EQ(events_.lines, (std::vector<std::string>{"LoginLiveStream request 0 0 1",
                                                       "LoginLiveStream response 0 0 1"}));
    EXPECT_EQ(service_->workerToken(), "worker-token-canary-31");
    EXPECT_EQ(service_->vid(), 77u);
  });
}

TEST_F(LiveStreamServiceTest, FailureThenConnectionWithinTenSecondsRejoins) {
  make();
  testing::runOnMajorWorker([&] {
    service_->connect();
    service_->onWorkerConnectFailed(7);
    EXPECT_EQ(service_->state(), LiveStreamService::kFailed);
    service_->onWorkerConnectFailed(8);  // already failed: ignored
  });
  advance(5000);
  testing::runOnMajorWorker([&] {
    service_->onWorkerConnected();
    EXPECT_TRUE(service_->isJoined());
    EXPECT_FALSE(service_->connectTimerRunning());
  });
  advance(20000);
  testing::runOnMajorWorker([&] {
    EXPECT_TRUE(service_->isJoined());
    EXPECT_EQ(events_.lines, (std::vector<std::string>{"LoginLiveStream request 0 0 1",
                                                       "LoginLiveStream response 1 7 1",
                                                       "LoginLiveStream response 0 0 1"}));
  });
}

TEST_F(LiveStreamServiceTest, FailureWithoutConnectionLosesTheConnectionAfterTenSeconds) {
  make(kStreamTypeRaw);
  testing::LogLines lines;
  testing::runOnMajorWorker([&] {
    service_->connect();
    service_->onWorkerConnectFailed(5);
  });
  advance(9000);
  testing::runOnMajorWorker([&] { EXPECT_TRUE(manager_.calls.empty()); });
  advance(2000);
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"lost 10"}));
    EXPECT_EQ(events_.lines, (std::vector<std::string>{"LoginLiveStream request 0 0 2",
                                                       "LoginLiveStream response 1 5 2",
                                                       "LoginLiveStream response 10 0 2"}));
    EXPECT_FALSE(service_->connectTimerRunning());
    // A failed service may be connected again.
    service_->connect();
    EXPECT_EQ(service_->state(), LiveStreamService::kConnecting);
  });
  EXPECT_TRUE((lines.count("[stream-service2] already in state:4")) > 0);
  EXPECT_TRUE((lines.count("[stream-service2] connection timeout.")) > 0);
}

TEST_F(LiveStreamServiceTest, AnswersOtherThan502ReachTheManager) {
  make();
  testing::runOnMajorWorker([&] {
    joined();
    service_->onWorkerTaskResponse(200, "{a}");
    service_->onWorkerNotification(31, "{b}");
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"message 200 {a}", "status 31 {b}"}));
  });
}

// A 502 moves the link to the next account; the service must not be left
// where connect() is refused for good: the next account either takes a task
// or the connect timer fails the service.
TEST_F(LiveStreamServiceTest, A502SwitchesAccountsAndEndsJoinedOrFailed) {
  make();
  testing::runOnMajorWorker([&] {
    joined();
    service_->onWorkerTaskResponse(502, "{}");
    EXPECT_EQ(service_->state(), LiveStreamService::kSwitchingAccount);
    EXPECT_EQ(service_->record->starts, 2);
    EXPECT_TRUE(service_->connectTimerRunning());
    EXPECT_TRUE(manager_.calls.empty());
    service_->onWorkerTaskResponse(200, "{ok}");
    EXPECT_TRUE(service_->isJoined());
    EXPECT_FALSE(service_->connectTimerRunning());
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"message 200 {ok}"}));

    manager_.calls.clear();
    service_->onWorkerNotification(502, "{}");
    EXPECT_EQ(service_->state(), LiveStreamService::kSwitchingAccount);
  });
  advance(11000);
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(service_->state(), LiveStreamService::kFailed);
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"lost 10"}));
    service_->connect();
    EXPECT_EQ(service_->state(), LiveStreamService::kConnecting);
  });
}

TEST_F(LiveStreamServiceTest, QuitSendsThreeDestroyRequestsOnlyWhenJoined) {
  make();
  testing::runOnMajorWorker([&] {
    service_->quit();  // idle: nothing
    service_->connect();
    service_->quit();  // connecting: nothing, the controller stays
    ASSERT_NE(service_->controller(), nullptr);
    EXPECT_TRUE(service_->record->sent.empty());
    service_->onWorkerConnected();
    manager_.calls.clear();
    service_->quit();
    EXPECT_EQ(service_->state(), LiveStreamService::kIdle);
    EXPECT_EQ(service_->controller(), nullptr);
    EXPECT_FALSE(service_->connectTimerRunning());
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"clear"}));
    const ControllerRecord& record = *service_->record;
    ASSERT_EQ(record.sent.size(), 3u);
    EXPECT_EQ(record.sent[0], record.sent[2]);
    EXPECT_EQ(record.allocates, (std::vector<bool>{false, false, false}));
    // The link keeps its connection a second, so that the copies leave.
    EXPECT_EQ(record.disconnects, 0);
    ASSERT_NE(service_->leavingController(), nullptr);
    // What the leaving link still hears reaches nobody.
    service_->leavingController()->onTaskResponse(1, 200, 0, R"({"command":"PublishStream"})");
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"clear"}));
    timers_.advance(LiveStreamService::kQuitDrainMs - 1);
    EXPECT_EQ(record.disconnects, 0);
    timers_.advance(1);
    EXPECT_EQ(record.disconnects, 1);
    EXPECT_EQ(service_->leavingController(), nullptr);
    cJSON* root = cJSON_Parse(record.sent[0].c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(cJSON_GetObjectItem(root, "command")->valuestring, "DestroyLiveStream");
    EXPECT_EQ(cJSON_GetObjectItem(root, "uri")->valueint, 502);
    EXPECT_STREQ(cJSON_GetObjectItem(root, "sid")->valuestring, "sid-1");
    EXPECT_STREQ(cJSON_GetObjectItem(root, "cname")->valuestring, "room");
    EXPECT_EQ(cJSON_GetObjectItem(root, "uid")->valueint, 42);
    EXPECT_EQ(cJSON_GetObjectItem(root, "vid")->valueint, 77);
    EXPECT_EQ(cJSON_GetObjectItem(root, "seq")->valueint, 0);
    cJSON_Delete(root);
  });
}

TEST_F(LiveStreamServiceTest, EventsOfOtherTypesOrRequestsDoNotRestart) {
  make();
  testing::runOnMajorWorker([&] {
    LiveStreamEvent event;
    event.command = kCommandLoginLiveStream;
    event.action = kActionResponse;
    event.streamType = kStreamTypeRaw;
    live_->serviceEvent.emit(event);
    event.streamType = kStreamTypeMix;
    event.action = kActionRequest;
    live_->serviceEvent.emit(event);
    event.action = kActionResponse;
    event.result = 1;
    live_->serviceEvent.emit(event);
    EXPECT_TRUE(manager_.calls.empty());
    event.result = 0;
    live_->serviceEvent.emit(event);
    EXPECT_EQ(manager_.calls, (std::vector<std::string>{"restart", "restartCached"}));
  });
}

}  // namespace
}  // namespace live_stream
}  // namespace qovix
