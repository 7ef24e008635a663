#include "sek_sdk_private/src/live_stream/live_stream_controller.h"

#include <string>
#include <vector>

#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk_private/src/live_stream/live_stream_test_support.h"
#include "testing/ap_server/ap_server.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace live_stream {
namespace {

class RecordingObserver : public IStreamingControllerObserver {
 public:
  void onWorkerTaskResponse(uint32_t code, const std::string&) override { codes.push_back(code); }
  void onWorkerNotification(uint32_t, const std::string&) override { ++notices; }
  void onWorkerConnected() override { ++connected; }
  void onWorkerConnectFailed(int code) override { failures.push_back(code); }
  void onAccessPointResponse(const rtc::ApEvent& event) override {
    notifier.update([&] { apAnswers.push_back(event.result); });
  }
  std::vector<uint32_t> codes;
  int notices = 0;
  int connected = 0;
  std::vector<int> failures;
  testing::Notifier notifier;
  std::vector<uint32_t> apAnswers;  // behind notifier
};

std::string allocation(int code, const std::vector<std::string>& accounts) {
  std::string text = R"({"code":)" + std::to_string(code) +
                     R"(,"workerToken":"worker-token-canary-77","vid":5,"servers":[)";
  for (size_t i = 0; i < accounts.size(); ++i) {
    if (i != 0) text += ",";
    text += R"({"veskAccount":")";
    text += accounts[i];
    text += R"(","address":"127.0.0.1","tcps":)";
    text += std::to_string(4000 + accounts[i].back() - '0');
    text += ",\"tcp\":5000}";
  }
  return text + "]}";
}

class StreamingControllerTest : public LiveStreamTest {
 protected:
  void teardown() override { controller_.reset(); }
  void make(int stream_type = kStreamTypeMix) {
    makeLive(stream_type);
    testing::runOnMajorWorker(
        [&] { controller_ = std::make_unique<BaseStreamingController>(live_, &observer_); });
  }
  rtc::ApEvent answer(const std::string& body, uint32_t result = 0) {
    rtc::ApEvent event;
    event.kindBits = base::kApKindWorkerManager;
    event.workerManagerName = controller_->name();
    event.workerManagerResponse = body;
    event.result = result;
    return event;
  }
  // Starts and, once the link's login is through, hands the controller
  // `body` as the access point's answer.
  void startWith(const std::string& body) {
    testing::runOnMajorWorker([&] {
      controller_->start();
      settleHere();
      controller_->onAccessPointResponse(answer(body));
      settleHere();
    });
  }

  RecordingObserver observer_;
  std::unique_ptr<BaseStreamingController> controller_;
};

TEST_F(StreamingControllerTest, NamesFollowTheStreamType) {
  const struct {
    int type;
    const char* name;
  } cases[] = {
      {1, "mix_streaming"}, {2, "raw_streaming"}, {3, "inject_streaming"}, {0, "invalid_type"}};
  for (const auto& c : cases) {
    make(c.type);
    EXPECT_EQ(controller_->name(), c.name);
    testing::runOnMajorWorker([&] { controller_.reset(); });
  }
}

TEST_F(StreamingControllerTest, BackOffDrawsStayWithinAThousandTimesTheIndex) {
  make();
  testing::runOnMajorWorker([&] {
    controller_->start();
    uint32_t requests = controller_->apRequests();
    EXPECT_EQ(requests, 1u);
    EXPECT_LE(controller_->nextRequestMs() - timers_.clock.now, 1000u);
    // Ten minutes of join-timer ticks without an answer.
    for (int tick = 0; tick < 600; ++tick) {
      const uint64_t index = controller_->backoffIndex();
      timers_.advance(1000);
      if (controller_->apRequests() == requests) continue;
      requests = controller_->apRequests();
      EXPECT_LE(controller_->nextRequestMs() - timers_.clock.now, 1000u * index) << requests;
    }
    // Fewer requests than ticks: the back-off spaced them.
    EXPECT_GT(requests, 5u);
    EXPECT_LT(requests, 600u);
    EXPECT_LE(controller_->backoffIndex(), BaseStreamingController::kMaxBackoffIndex);
  });
}

TEST_F(StreamingControllerTest, JoinsTheFirstAccountAndA200ResetsTheBackOff) {
  addWorker("w1");
  addWorker("w2");
  make();
  testing::LogLines lines;
  startWith(allocation(200, {"w1", "w2", "w1"}));
  testing::runOnMajorWorker([&] {
    ASSERT_EQ(controller_->accounts().size(), 2u);                   // repeated servers once
    EXPECT_EQ(controller_->accounts()[0].second, "127.0.0.1:4001");  // the secure port
    EXPECT_TRUE(controller_->isConnected());
    EXPECT_FALSE(controller_->joinTimerRunning());
    EXPECT_EQ(controller_->workerToken(), "worker-token-canary-77");
    EXPECT_EQ(controller_->vid(), 5u);
    EXPECT_GT(controller_->backoffIndex(), 1u);
    EXPECT_EQ(controller_->sendTaskRequest(
                  R"({"command":"PublishStream","workerToken":"worker-token-canary-77"})", true),
              0);
    settleHere();
    EXPECT_EQ(controller_->nextRequestMs(), 0u);
    EXPECT_EQ(controller_->backoffIndex(), 1u);
  });
  EXPECT_EQ(observer_.connected, 1);
  EXPECT_EQ(observer_.codes, std::vector<uint32_t>{200});
  EXPECT_EQ(hub_.sentTo("w1", "ping"), 1);
  EXPECT_EQ(hub_.sentTo("w2", "ping"), 0);
  // Neither the worker token nor the app id reach the log.
  EXPECT_EQ(lines.count("worker-token-canary-77"), 0);
  EXPECT_EQ(lines.count("app-id-canary-1234"), 0);
}

TEST_F(StreamingControllerTest, A502SwitchesToTheNextAccountAtOnce) {
  addWorker("w1");
  addWorker("w2");
  workers_["w1"].taskCode = 502;
  make();
  startWith(allocation(200, {"w1", "w2"}));
  testing::runOnMajorWorker([&] {
    ASSERT_TRUE(controller_->isConnected());
    const uint32_t requests = controller_->apRequests();
    EXPECT_EQ(controller_->sendTaskRequest("{}", true), 0);
    settleHere();  // 502: leave w1, ping w2 (its login goes first)
    EXPECT_EQ(controller_->accounts().size(), 1u);
    EXPECT_EQ(controller_->link()->peerAccount(), "w2");
    timers_.advance(1000);
    settleHere();
    timers_.advance(1000);
    settleHere();
    EXPECT_TRUE(controller_->isConnected());
    EXPECT_EQ(controller_->apRequests(), requests);  // no access point asked
    EXPECT_FALSE(controller_->joinTimerRunning());
  });
  EXPECT_EQ(observer_.codes, std::vector<uint32_t>{502});
  EXPECT_EQ(observer_.connected, 2);
  EXPECT_GE(hub_.sentTo("w2", "ping"), 1);
  // With no account left a 502 only passes the code on.
  workers_["w2"].taskCode = 502;
  testing::runOnMajorWorker([&] {
    controller_->sendTaskRequest("{}", true);
    settleHere();
    EXPECT_TRUE(controller_->accounts().empty());
    controller_->sendTaskRequest("{}", true);
    settleHere();
  });
  EXPECT_EQ(observer_.codes, (std::vector<uint32_t>{502, 502, 502}));
}

TEST_F(StreamingControllerTest, AnEmptyAccountListAsksAgainAfterTheBackOff) {
  make();
  startWith(allocation(200, {}));
  testing::runOnMajorWorker([&] {
    EXPECT_TRUE(controller_->accounts().empty());
    EXPECT_FALSE(controller_->isConnected());
    EXPECT_TRUE(controller_->joinTimerRunning());
    EXPECT_EQ(controller_->apRequests(), 1u);
    // The first pause is at most 1000 ms: asked again within two ticks.
    timers_.advance(1000);
    if (controller_->apRequests() == 1u) timers_.advance(1000);
    EXPECT_EQ(controller_->apRequests(), 2u);
    // Another controller's answer, an error and a non-200 answer bring nothing.
    rtc::ApEvent other = answer(allocation(200, {"w9"}));
    other.workerManagerName = "raw_streaming";
    controller_->onAccessPointResponse(other);
    controller_->onAccessPointResponse(answer(allocation(200, {"w9"}), 110));
    controller_->onAccessPointResponse(answer(allocation(503, {"w9"})));
    EXPECT_TRUE(controller_->accounts().empty());
  });
  auto lock = observer_.notifier.lock();
  EXPECT_EQ(observer_.apAnswers, (std::vector<uint32_t>{0, 110, 0}));
}

TEST_F(StreamingControllerTest, LostKeepAliveStartsTheJoinAgain) {
  addWorker("w1");
  make();
  startWith(allocation(200, {"w1"}));
  workers_["w1"].answerPings = false;
  advance(5000);
  testing::runOnMajorWorker([&] {
    EXPECT_FALSE(controller_->isConnected());
    EXPECT_TRUE(controller_->joinTimerRunning());
  });
  EXPECT_EQ(observer_.failures, std::vector<int>{1});
  workers_["w1"].answerPings = true;
  testing::runOnMajorWorker(
      [&] { controller_->onAccessPointResponse(answer(allocation(200, {"w1"}))); });
  settle();
  testing::runOnMajorWorker([&] { EXPECT_TRUE(controller_->isConnected()); });
  EXPECT_EQ(observer_.connected, 2);
}

TEST_F(StreamingControllerTest, TaskRequestsWaitForTheLink) {
  make();
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(controller_->sendTaskRequest("{}", true), -3);
    EXPECT_EQ(controller_->taskRequestId(), 0u);
    controller_->setConfiguredAccount({"", "x"});
    controller_->disconnect();
  });
}

class StreamingControllerApTest : public StreamingControllerTest {
 protected:
  void SetUp() override {
    StreamingControllerTest::SetUp();
    ASSERT_TRUE(ap_.start());
    environment_.apConfig.kind0Ports = {ap_.port()};
  }
  testing::ApServer ap_;
};

TEST_F(StreamingControllerApTest, AccessPointAnswersBringAccountsOrNothing) {
  const struct {
    const char* name;
    std::string body;
    size_t accounts;
  } cases[] = {
      {"accounts", allocation(200, {"w1", "w2"}), 2},
      {"empty list", allocation(200, {}), 0},
      {"error", allocation(500, {"w1"}), 0},
  };
  for (const auto& c : cases) {
    ap_.setWorkerManagerAnswer(c.body);
    make();
    testing::runOnMajorWorker([&] { controller_->start(); });
    ASSERT_TRUE(observer_.notifier.waitUntil([&] { return !observer_.apAnswers.empty(); }))
        << c.name;
    size_t accounts = 99;
    testing::runOnMajorWorker([&] { accounts = controller_->accounts().size(); });
    EXPECT_EQ(accounts, c.accounts) << c.name;
    testing::runOnMajorWorker([&] { controller_.reset(); });
    auto lock = observer_.notifier.lock();
    observer_.apAnswers.clear();
  }
}

}  // namespace
}  // namespace live_stream
}  // namespace qovix
