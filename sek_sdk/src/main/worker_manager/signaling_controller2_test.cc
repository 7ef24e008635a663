#include "sek_sdk/src/main/worker_manager/signaling_controller2.h"

#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/base_context/ap_test_support.h"
#include "testing/runtime/log_lines.h"
#include "testing/vesk_fake/vesk_fake.h"
#include "testing/worker_server/manual_timers.h"

namespace qovix {
namespace worker_manager {
namespace {

constexpr char kWorker[] = "worker-1";
constexpr char kServer[] = "127.0.0.1:9";

class RecordingHandler : public IStreamMessageHandler {
 public:
  void onReceiveStreamMessage(const std::string& account, const std::string& message) override {
    got.emplace_back(account, message);
  }
  std::vector<std::pair<std::string, std::string>> got;
};

class SignalingControllerTest : public base::ApTest {
 protected:
  void SetUp() override {
    base::ApTest::SetUp();
    makeContext(false);
    environment_.clock = timers_.workerClock();
    environment_.post = [this](std::function<void()> task) { posted_.push_back(std::move(task)); };
    environment_.messaging = hub_.factory();
  }
  void TearDown() override {
    testing::runOnMajorWorker([this] { controller_.reset(); });
    base::ApTest::TearDown();
  }
  SignalingParams params(uint32_t flags) {
    SignalingParams out;
    out.channelName = "room";
    out.accountPrefix = "app";
    out.uid = 42;
    out.linkFlags = flags;
    return out;
  }
  // Builds, registers the handler and joins, all on the major worker.
  void make(uint32_t flags, bool join = true) {
    testing::runOnMajorWorker([&] {
      controller_ =
          std::make_unique<SignalingController2>(context_.get(), params(flags), environment_);
      controller_->registerEventHandler(&handler_);
      if (join) controller_->join();
    });
    settle();
  }
  // Runs the hub's deliveries and the tasks they posted until both are done.
  void settle() {
    testing::runOnMajorWorker([this] {
      while (hub_.queued() != 0 || !posted_.empty()) {
        hub_.pump();
        std::vector<std::function<void()>> tasks;
        tasks.swap(posted_);
        for (auto& task : tasks) task();
      }
    });
  }
  void onMajor(const std::function<void()>& step) { testing::runOnMajorWorker(step); }

  testing::ManualTimers timers_;
  testing::VeskHub hub_;
  std::vector<std::function<void()>> posted_;
  SignalingEnvironment environment_;
  RecordingHandler handler_;
  std::unique_ptr<SignalingController2> controller_;
};

TEST_F(SignalingControllerTest, TextsOverBothPathsArePassedOnOnceAndCountedByPath) {
  struct Delivery {
    uint32_t path;
    std::string text;
  };
  const struct {
    const char* name;
    std::vector<Delivery> deliveries;
    size_t passed;
    SignalingPathStats aged;  // tx stays 0
  } cases[] = {
      {"ping on both paths",
       {{kSignalingPathService, R"({"command":"ping","seq":7})"},
        {kSignalingPathClient, R"({"command":"ping","seq":7})"}},
       1,
       {0, 0, 0, 1}},
      {"pong matched by requestId, not seq",
       {{kSignalingPathClient, R"({"command":"pong","requestId":3,"seq":1})"},
        {kSignalingPathService, R"({"command":"pong","requestId":3,"seq":2})"}},
       1,
       {0, 0, 0, 1}},
      {"twice over the client path",
       {{kSignalingPathClient, R"({"command":"serverStatus","seq":4})"},
        {kSignalingPathClient, R"({"command":"serverStatus","seq":4})"}},
       2,
       {0, 0, 1, 0}},
      {"different seq on each path",
       {{kSignalingPathService, R"({"command":"serverResponse","seq":1})"},
        {kSignalingPathClient, R"({"command":"serverResponse","seq":2})"}},
       2,
       {0, 1, 1, 0}},
      {"no command",
       {{kSignalingPathService, R"({"seq":1})"}, {kSignalingPathClient, "[]"}},
       0,
       {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    handler_.got.clear();
    make(kSignalingPathService | kSignalingPathClient);
    for (const Delivery& d : c.deliveries) {
      if (d.path == kSignalingPathService) {
        hub_.inject(kWorker, "", d.text);
        settle();
      } else {
        onMajor([&] { controller_->onClientMessage(d.text); });
      }
    }
    EXPECT_EQ(handler_.got.size(), c.passed) << c.name;
    for (const auto& got : handler_.got) {
      EXPECT_TRUE(got.first == kWorker || got.first == kSignalingTcpSource) << c.name;
    }
    onMajor([&] { timers_.advance(15000); });
    SignalingPathStats stats;
    onMajor([&] { stats = controller_->stats(); });
    EXPECT_EQ(stats.serviceOnly, c.aged.serviceOnly) << c.name;
    EXPECT_EQ(stats.clientOnly, c.aged.clientOnly) << c.name;
    EXPECT_EQ(stats.dual, c.aged.dual) << c.name;
    size_t left = 1;
    onMajor([&] { left = controller_->records(); });
    EXPECT_EQ(left, 0u) << c.name;
    onMajor([&] { controller_.reset(); });
  }
}

TEST_F(SignalingControllerTest, FiftyTextsPerWindowAndTheServicePathHandsThemOver) {
  make(kSignalingPathService);
  bool logged_in = false;
  onMajor([&] { logged_in = controller_->isLoggedIn(); });
  ASSERT_TRUE(logged_in);
  std::vector<int> results;
  onMajor([&] {
    EXPECT_EQ(controller_->client(), nullptr);  // flag 2 unset: no TCP path
    for (int i = 0; i < 51; ++i)
      results.push_back(controller_->sendMessage(kWorker, kServer, "{}"));
  });
  EXPECT_EQ(results.front(), kSignalingOk);
  EXPECT_EQ(results[49], kSignalingOk);
  EXPECT_EQ(results[50], kSignalingOverLimit);
  // The service's own budget counts its login too: 49 sends reach the hub.
  EXPECT_EQ(hub_.sent().size(), 49u);
  EXPECT_EQ(hub_.sent().front().to, kWorker);
  onMajor([&] {
    timers_.advance(kSignalingWindowMs);
    EXPECT_EQ(controller_->sendMessage(kWorker, kServer, "{}"), kSignalingOk);
    EXPECT_EQ(controller_->stats().tx, 51u);
  });
  EXPECT_EQ(hub_.sent().size(), 50u);
}

TEST_F(SignalingControllerTest, JoinLogsInAndLogoutReleasesEverything) {
  testing::LogLines lines;
  make(kSignalingPathClient);
  onMajor([&] {
    EXPECT_TRUE(controller_->isLoggedIn());  // the service logs in whatever the flags
    ASSERT_NE(controller_->client(), nullptr);
    EXPECT_EQ(controller_->sendMessage(kWorker, kServer, "{}"), kSignalingOk);
    EXPECT_EQ(controller_->client()->queued(), 1u);
  });
  EXPECT_TRUE(hub_.sent().empty());  // flag 1 unset: nothing over the service
  EXPECT_EQ(hub_.liveClients(), 1);
  EXPECT_EQ(hub_.lastAppIdentifier(), kVeskAppIdentifier);
  onMajor([&] { EXPECT_EQ(controller_->logout(), kSignalingOk); });
  settle();
  onMajor([&] {
    EXPECT_FALSE(controller_->isLoggedIn());
    EXPECT_EQ(controller_->client(), nullptr);
    EXPECT_EQ(controller_->windowCount(), 0u);
  });
  EXPECT_EQ(hub_.liveClients(), 0);
  EXPECT_EQ(timers_.armed(), 0u);
  // A second logout finds no service.
  onMajor([&] { controller_->logout(); });
  EXPECT_EQ(lines.count("[sigctrl2] signalService2 failed to logout, because of not logged",
                        commons::kLogError),
            1);
  // And a later join builds everything again.
  onMajor([&] { controller_->join(); });
  settle();
  onMajor([&] { EXPECT_TRUE(controller_->isLoggedIn()); });
  EXPECT_EQ(hub_.logins(), 2);
}

TEST_F(SignalingControllerTest, LoginAccountEndsInARandomNonceAndFailuresClearTheLogin) {
  make(kSignalingPathService);
  const std::string first = hub_.lastAccount();
  EXPECT_TRUE(std::regex_match(first, std::regex("app_42_0x[0-9a-f]{1,16}"))) << first;
  onMajor([&] { controller_->logout(); });
  hub_.failLogins(403);
  onMajor([&] { controller_->join(); });
  settle();
  onMajor([&] { EXPECT_FALSE(controller_->isLoggedIn()); });
  EXPECT_NE(hub_.lastAccount(), first);
  EXPECT_TRUE(std::regex_match(hub_.lastAccount(), std::regex("app_42_0x[0-9a-f]{1,16}")));
}

// A factory that makes no messaging client: one failed login, and the TCP
// path carries.
TEST_F(SignalingControllerTest, WithoutMessagingComponentOneLoginFailureAndTheTcpPathAlone) {
  environment_.messaging = [](IVeskMessagingObserver*) -> IVeskMessagingService* {
    return nullptr;
  };
  testing::LogLines lines;
  make(kSignalingPathService | kSignalingPathClient);
  onMajor([&] {
    EXPECT_FALSE(controller_->isLoggedIn());
    EXPECT_EQ(controller_->sendMessage(kWorker, kServer, "{}"), kSignalingOk);
    EXPECT_EQ(controller_->client()->queued(), 1u);
    controller_->join();  // a second login of the same service reports nothing more
  });
  settle();
  EXPECT_EQ(lines.count("[sigs2] login failed code: -1", commons::kLogError), 1);
}

TEST_F(SignalingControllerTest, InvalidLoginAndLateCallbacksHaveNoEffect) {
  onMajor([&] {
    SignalingParams bad = params(kSignalingPathService);
    bad.uid = 0;
    auto service = std::make_shared<SignalService2>(context_.get(), nullptr, bad, environment_);
    EXPECT_EQ(service->login(), kSignalingInvalid);
    EXPECT_FALSE(service->statsTimerRunning());
    EXPECT_EQ(service->sendMessageToUser(kWorker, "{}"), kSignalingNotReady);
  });
  make(kSignalingPathService);
  hub_.inject(kWorker, "", R"({"command":"serverStatus","seq":1})");
  onMajor([&] {
    hub_.pump();          // the callback posts its task...
    controller_.reset();  // ...and the service is gone before it runs
  });
  settle();
  EXPECT_TRUE(handler_.got.empty());
}

}  // namespace
}  // namespace worker_manager
}  // namespace qovix
