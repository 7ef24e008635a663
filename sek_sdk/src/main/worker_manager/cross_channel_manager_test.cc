#include "sek_sdk/src/main/worker_manager/cross_channel_manager.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/ap_test_support.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "testing/ap_server/ap_server.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"
#include "testing/runtime/log_lines.h"
#include "testing/worker_server/manual_timers.h"
#include "testing/worker_server/worker_server.h"

namespace qovix {
namespace worker_manager {
namespace {

using testing::WorkerServer;
using Report = std::pair<int32_t, int32_t>;

constexpr char kCanaryToken[] = "canary-token-5c1d9e";
constexpr char kCanaryAppId[] = "canaryapp0123456789abcdef0123456";
constexpr char kCanarySid[] = "canary-sid-7f3b";
constexpr uint32_t kLocalUid = 1234;

// The worker's answers as its message tables give them.
std::string response(const std::string& command, uint32_t code = 200, uint32_t result = 0) {
  return "{\"command\":\"serverResponse\",\"seq\":3,\"cname\":\"room\",\"code\":" +
         std::to_string(code) +
         ",\"reason\":\"r\",\"requestId\":9,\"serverResponse\":{\"command\":\"" + command +
         "\",\"result\":" + std::to_string(result) + "}}";
}
std::string status(const std::string& command, uint32_t code = 200, uint32_t state = 0) {
  return "{\"command\":\"serverStatus\",\"seq\":3,\"cname\":\"room\",\"code\":" +
         std::to_string(code) +
         ",\"reason\":\"r\",\"requestId\":9,\"serverStatus\":{\"command\":\"" + command +
         "\",\"state\":" + std::to_string(state) + "}}";
}

// Relay states and events as the application would get them.
class RelayNotification : public testing::FakeEngineNotification {
 public:
  void onChannelMediaRelayStateChanged(int32_t state, int32_t code) override {
    notifier.update([&] { reports.emplace_back(state, code); });
  }
  void onCrossChannelEvent(int32_t event) override {
    notifier.update([&] { events.push_back(event); });
  }
  testing::Notifier notifier;
  std::vector<Report> reports;
  std::vector<int32_t> events;
};

class CrossChannelManagerTest : public base::ApTest {
 protected:
  void SetUp() override {
    base::ApTest::SetUp();
    ASSERT_TRUE(ap_.start());
    ASSERT_TRUE(worker_.start());
    ap_.setWorkerManagerAnswer("{\"code\":200,\"servers\":[{\"address\":\"127.0.0.1\",\"tcp\":" +
                               std::to_string(worker_.port()) + ",\"tcps\":0}]}");
    script_ = {{"SetSourceChannel", {response("SetSourceChannel"), status("SetSourceChannel")}},
               {"SetSourceUserId", {response("SetSourceUserId")}},
               {"SetDestChannel", {response("SetDestChannel"), status("SetDestChannel")}},
               {"StartPacketTransfer", {response("StartPacketTransfer")}},
               {"StopPacketTransfer", {response("StopPacketTransfer")}},
               {"Reconnect", {response("Reconnect")}}};
    worker_.setResponder([this](const std::string& command, const std::string&) {
      std::lock_guard<std::mutex> lock(script_mutex_);
      auto it = script_.find(command);
      return it != script_.end() ? it->second : std::vector<std::string>();
    });

    base::QovixServiceConfigEx config;
    config.appId = kCanaryAppId;
    context_ = std::make_unique<base::BaseContext>(nullptr, config, [] { return nullptr; });
    base::BaseContextLinks links;
    links.presetIpManager = [this] { return preset_; };
    links.dnsParser = base::majorWorkerDnsParser(&parser_);
    context_->setLinks(links);
    ASSERT_NE(context_->getWorker(), nullptr);
    testing::runOnMajorWorker([this] {
      context_->setCryptoAccess(false);
      context_->setSecureLinks(false);
      rtc::CallServices services;
      services.makeCrossChannelManager = [this](rtc::CallContext& call) {
        CrossChannelOptions options;
        options.sdkVersion = "1.1.2";
        options.channelConfig.apDomains.clear();
        options.channelConfig.apIpList = {"127.0.0.1"};
        options.channelConfig.apPorts = {ap_.port()};
        options.clock = timers_.workerClock();
        options.counters = &counters_;
        return std::unique_ptr<rtc::ICrossChannelManager>(
            new CrossChannelManager(context_.get(), &call, std::move(options)));
      };
      call_ = std::make_unique<rtc::CallContext>(&engine_, &notification_, std::move(services));
      call_->setChannelName("room");
      call_->setKey(kCanaryToken);
      call_->setSessionId(kCanarySid);
      call_->setLocalUid(kLocalUid);
      call_->setCallState(rtc::CallState::kCall);
    });
  }
  void TearDown() override {
    testing::runOnMajorWorker([this] {
      if (call_) call_->setCallState(rtc::CallState::kIdle);
      call_.reset();
    });
    base::ApTest::TearDown();
  }

  void setScript(const std::string& command, std::vector<std::string> texts) {
    std::lock_guard<std::mutex> lock(script_mutex_);
    script_[command] = std::move(texts);
  }
  CrossChannelManager* manager() {
    CrossChannelManager* out = nullptr;
    testing::runOnMajorWorker(
        [&] { out = static_cast<CrossChannelManager*>(call_->ensureCrossChannelManager()); });
    return out;
  }
  int start(std::vector<std::string> params) {
    int result = 0;
    CrossChannelManager* relay = manager();
    testing::runOnMajorWorker([&] {
      result = relay->requireWorker(params);
      EXPECT_TRUE(params.empty());
    });
    return result;
  }
  int startDefault() { return start({"", "null", "0", "dest", "", "77"}); }
  void stop() {
    CrossChannelManager* relay = manager();
    testing::runOnMajorWorker([&] { relay->stopCrossChannel(); });
  }
  // Runs what the worker queued so far (channel codes arrive from its loop).
  void flush() {
    testing::runOnMajorWorker([] {});
  }
  void advance(uint64_t ms) {
    testing::runOnMajorWorker([&] { timers_.advance(ms); });
    flush();
  }
  uint32_t state() {
    uint32_t out = 0;
    CrossChannelManager* relay = manager();
    testing::runOnMajorWorker([&] { out = relay->state(); });
    return out;
  }
  bool waitReport(const Report& report) {
    return notification_.notifier.waitUntil([&] {
      for (const Report& r : notification_.reports) {
        if (r == report) return true;
      }
      return false;
    });
  }
  bool waitEvents(size_t n) {
    return notification_.notifier.waitUntil([&] { return notification_.events.size() >= n; });
  }
  std::vector<Report> reports() {
    auto lock = notification_.notifier.lock();
    return notification_.reports;
  }
  std::vector<int32_t> events() {
    auto lock = notification_.notifier.lock();
    return notification_.events;
  }
  bool waitCount(const std::string& command, int n) {
    return worker_.waitUntil([&] { return worker_.count(command) >= n; });
  }
  // A relay started and forwarding.
  void forward() {
    ASSERT_EQ(startDefault(), 0);
    ASSERT_TRUE(waitReport({2, 0}));
    flush();  // the worker's task that reported goes on to raise event 4
    ASSERT_EQ(state(), kCrossStateForwarding);
  }

  testing::ApServer ap_;
  std::mutex script_mutex_;
  std::map<std::string, std::vector<std::string>> script_;
  // Declared after the script its serving threads read, so that it stops
  // them before the script goes.
  WorkerServer worker_{WorkerServer::kTcp};
  testing::ManualTimers timers_;
  CrossChannelCounters counters_;
  base::ParameterEngine engine_;
  RelayNotification notification_;
  std::unique_ptr<rtc::CallContext> call_;
};

TEST_F(CrossChannelManagerTest, CleanSetUpForwardsThenStopsWithoutLeakingSecrets) {
  testing::LogLines lines;
  CrossChannelManager* relay = manager();
  ASSERT_NE(relay, nullptr);
  EXPECT_EQ(manager(), relay);  // one per call context
  ASSERT_EQ(startDefault(), 0);
  ASSERT_TRUE(waitReport({2, 0}));
  flush();
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}}));
  EXPECT_EQ(events(), (std::vector<int32_t>{1, 2, 3, 4}));
  testing::runOnMajorWorker([&] {
    // Missing values took the call's own.
    EXPECT_EQ(relay->params().srcChannel, "room");
    EXPECT_EQ(relay->params().srcToken, kCanaryToken);
    EXPECT_EQ(relay->params().srcUid, std::to_string(kLocalUid));
    EXPECT_EQ(relay->params().destChannel, "dest");
    EXPECT_EQ(relay->params().destToken, kCanaryToken);
    EXPECT_EQ(relay->params().destUid, "77");
    EXPECT_EQ(relay->state(), kCrossStateForwarding);
  });
  // The worker got the set-up in order, each request once.
  std::vector<std::string> commands;
  for (const std::string& text : worker_.texts()) {
    commands.push_back(WorkerServer::requestCommand(text));
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"SetSourceChannel", "SetSourceUserId",
                                                "SetDestChannel", "StartPacketTransfer"}));
  // The allocation request went to the access point with the call's token.
  ASSERT_TRUE(ap_.waitForCount(base::kApWorkerManagerReqUri, 1));

  // Heartbeat: a ping every 2000 ms, answered by a pong.
  advance(2000);
  ASSERT_TRUE(waitCount("ping", 1));

  stop();
  ASSERT_TRUE(waitReport({0, 0}));
  EXPECT_TRUE(waitCount("StopPacketTransfer", 3));
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}, {0, 0}}));
  EXPECT_EQ(state(), kCrossStateIdle);
  testing::runOnMajorWorker([&] { EXPECT_TRUE(relay->isIdle()); });

  // A second stop only logs.
  stop();
  EXPECT_EQ(lines.count("[cross] stopCrossChannel too often", commons::kLogWarning), 1);
  EXPECT_EQ(reports().size(), 3u);

  const std::string log = lines.all();
  EXPECT_NE(log.find("[cross] sendSetSourceChannelRequest request: SetSourceChannel"),
            std::string::npos);
  EXPECT_EQ(log.find(kCanaryToken), std::string::npos);
  EXPECT_EQ(log.find(kCanaryAppId), std::string::npos);
  EXPECT_EQ(log.find(kCanarySid), std::string::npos);
}

TEST_F(CrossChannelManagerTest, UnansweredStopFailsWithCode8AfterTenResends) {
  setScript("StopPacketTransfer", {});
  forward();
  stop();
  ASSERT_TRUE(waitCount("StopPacketTransfer", 3));
  advance(500 * 10);
  ASSERT_TRUE(waitCount("StopPacketTransfer", 33));
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}}));
  advance(500);
  ASSERT_TRUE(waitReport({3, 8}));
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}, {3, 8}}));
  EXPECT_EQ(state(), kCrossStateIdle);
  EXPECT_EQ(worker_.count("StopPacketTransfer"), 33);
}

// Requests and links that never answer end the relay with code 2.
TEST_F(CrossChannelManagerTest, UnansweredSourceChannelFailsWithoutAStop) {
  setScript("SetSourceChannel", {});
  ASSERT_EQ(startDefault(), 0);
  ASSERT_TRUE(waitCount("SetSourceChannel", 1));
  advance(4999);
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}}));
  advance(1);
  ASSERT_TRUE(waitReport({3, 2}));
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {3, 2}}));
  EXPECT_EQ(state(), kCrossStateIdle);
  flush();
  EXPECT_EQ(worker_.count("StopPacketTransfer"), 0);
}

TEST_F(CrossChannelManagerTest, UnansweredDestChannelKeepsItsTimeOut) {
  setScript("SetDestChannel", {});
  ASSERT_EQ(startDefault(), 0);
  ASSERT_TRUE(waitCount("SetDestChannel", 1));
  advance(5000);
  ASSERT_TRUE(waitReport({3, 2}));
  EXPECT_EQ(state(), kCrossStateIdle);
}

TEST_F(CrossChannelManagerTest, LinkNeverReadyFailsAfterThreeAttempts) {
  ap_.setWorkerManagerAnswer("{\"code\":500,\"servers\":[]}");
  ASSERT_EQ(startDefault(), 0);
  ASSERT_TRUE(ap_.waitForCount(base::kApWorkerManagerReqUri, 1));
  advance(2000);
  advance(2000);
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}}));
  advance(2000);
  ASSERT_TRUE(waitReport({3, 2}));
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {3, 2}}));
  EXPECT_EQ(worker_.connections(), 0);
}

TEST_F(CrossChannelManagerTest, ThirtyPingsWithoutPongFail) {
  worker_.setAnswerPings(false);
  forward();
  // Each step the worker says something else, so the link itself stays
  // alive; only the pongs are missing.
  size_t seen = events().size();
  int steps = 0;
  while (reports().size() < 3 && steps < 40) {
    worker_.push(status("onAudioPacketReceived"));
    ASSERT_TRUE(waitEvents(seen + 1));
    seen = events().size();
    advance(2000);
    ++steps;
  }
  ASSERT_TRUE(waitReport({3, 2}));
  EXPECT_EQ(steps, 31);
  EXPECT_TRUE(waitCount("ping", 30));
  flush();
  EXPECT_EQ(worker_.count("ping"), 30);
  EXPECT_EQ(worker_.count("StopPacketTransfer"), 0);
}

TEST_F(CrossChannelManagerTest, NetworkLossWaitsThenReconnectsOrGivesUp) {
  forward();
  const int connections = worker_.connections();
  const int asked = ap_.count(base::kApWorkerManagerReqUri);
  rtc::CallContext* call = call_.get();
  testing::runOnMajorWorker([&] { call->networkChangedSignal.emit(false, 2, 0); });
  ASSERT_TRUE(waitEvents(5));
  EXPECT_EQ(events().back(), 0);
  EXPECT_EQ(state(), kCrossStateReconnecting);
  // No link attempts while the network is down.
  for (int i = 0; i < 30; ++i) advance(2000);
  EXPECT_EQ(ap_.count(base::kApWorkerManagerReqUri), asked);
  EXPECT_EQ(worker_.connections(), connections);

  // Back: a new link, then Reconnect, confirmed.
  testing::runOnMajorWorker([&] { call->networkChangedSignal.emit(false, 0, 2); });
  ASSERT_TRUE(waitCount("Reconnect", 1));
  ASSERT_TRUE(waitEvents(6));
  EXPECT_EQ(events().back(), 1);
  EXPECT_EQ(state(), kCrossStateReconnected);

  // Lost again and never back: code 2 after 300 s.
  testing::runOnMajorWorker([&] { call->networkChangedSignal.emit(false, 2, -1); });
  advance(299999);
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}}));
  advance(1);
  ASSERT_TRUE(waitReport({3, 2}));
  EXPECT_EQ(state(), kCrossStateIdle);
}

// A channel condition that calls for a new link (here a text without a
// command) rebuilds it and resumes with Reconnect.
TEST_F(CrossChannelManagerTest, BrokenWorkerLinkIsRebuiltAndReconnected) {
  forward();
  const int connections = worker_.connections();
  worker_.push("{\"answer\":1}");
  ASSERT_TRUE(waitCount("Reconnect", 1));
  EXPECT_GT(worker_.connections(), connections);
  ASSERT_TRUE(waitEvents(5));
  EXPECT_EQ(events(), (std::vector<int32_t>{1, 2, 3, 4, 1}));
  EXPECT_EQ(state(), kCrossStateReconnected);
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}}));
  EXPECT_EQ(worker_.count("SetSourceChannel"), 1);
}

TEST_F(CrossChannelManagerTest, MobileNetworkSetsTheRelayUpAgain) {
  forward();
  rtc::CallContext* call = call_.get();
  testing::runOnMajorWorker([&] { call->networkChangedSignal.emit(false, 2, 4); });
  ASSERT_TRUE(waitCount("SetSourceChannel", 2));
  ASSERT_TRUE(waitCount("StartPacketTransfer", 2));
  EXPECT_EQ(worker_.count("Reconnect"), 0);
}

TEST_F(CrossChannelManagerTest, PongResetsTheMissedCount) {
  worker_.setAnswerPings(false);
  forward();
  // Each step the worker reports received audio, so the link stays alive and
  // the step's texts are known to have arrived.
  auto step = [&](bool pong) {
    const size_t seen = events().size();
    if (pong) worker_.push("{\"command\":\"pong\",\"sid\":\"s\"}");
    worker_.push(status("onAudioPacketReceived"));
    ASSERT_TRUE(waitEvents(seen + 1));
    advance(2000);
  };
  // Twenty pings, a pong, then thirty more: still alive.
  for (int i = 0; i < 50; ++i) step(i == 20);
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}}));
  step(false);
  EXPECT_TRUE(waitReport({3, 2}));
  EXPECT_TRUE(waitCount("ping", 50));
}

TEST_F(CrossChannelManagerTest, StopDuringNetworkLossReportsAtOnce) {
  forward();
  rtc::CallContext* call = call_.get();
  testing::runOnMajorWorker([&] { call->networkChangedSignal.emit(false, 1, 0); });
  stop();
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}, {0, 0}}));
  flush();
  EXPECT_EQ(worker_.count("StopPacketTransfer"), 0);
  EXPECT_EQ(state(), kCrossStateIdle);
}

TEST_F(CrossChannelManagerTest, LeavingEndsTheRelaySilently) {
  forward();
  rtc::CallContext* call = call_.get();
  testing::runOnMajorWorker([&] { call->leaveChannelSignal.emit(); });
  EXPECT_EQ(state(), kCrossStateIdle);
  advance(10000);
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}}));
  EXPECT_EQ(worker_.count("StopPacketTransfer"), 0);
}

TEST_F(CrossChannelManagerTest, InternalErrorStatusMutesOneReportButNotFailures) {
  setScript("SetDestChannel",
            {response("SetDestChannel"), status("SetDestChannel", 501), status("SetDestChannel")});
  setScript("Reconnect", {});
  ASSERT_EQ(startDefault(), 0);
  ASSERT_TRUE(waitCount("Reconnect", 1));
  ASSERT_TRUE(waitEvents(3));  // 1, 2 and 4: 3 came while muted
  EXPECT_EQ(events(), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(state(), kCrossStateForwarding);
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}}));  // (2, 0) swallowed
  // A failure still reaches the application.
  worker_.push(status("onVideoPacketReceived", 200, 1));
  ASSERT_TRUE(waitReport({3, 1}));
  EXPECT_EQ(state(), kCrossStateIdle);
}

TEST_F(CrossChannelManagerTest, BadParametersRefuseWithoutBlockingTheNextStart) {
  EXPECT_EQ(start({"", "", "", "", "", ""}), -1);
  EXPECT_EQ(state(), kCrossStateIdle);
  EXPECT_TRUE(reports().empty());
  EXPECT_EQ(start({"src"}), -1);  // short lists read missing entries as empty
  EXPECT_EQ(worker_.connections(), 0);
  forward();
}

TEST_F(CrossChannelManagerTest, OutOfStepWorkerStopsAndSetsUpAgain) {
  setScript("StartPacketTransfer", {response("StartPacketTransfer", 200, 2)});
  ASSERT_EQ(startDefault(), 0);
  ASSERT_TRUE(waitCount("StopPacketTransfer", 3));
  setScript("StartPacketTransfer", {response("StartPacketTransfer")});
  ASSERT_TRUE(waitReport({2, 0}));
  EXPECT_EQ(worker_.count("SetSourceChannel"), 2);
  EXPECT_EQ(reports(), (std::vector<Report>{{1, 0}, {2, 0}}));
  EXPECT_EQ(state(), kCrossStateForwarding);
}

TEST_F(CrossChannelManagerTest, WorkerErrorsFailWithCode1) {
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> answer;
  };
  const Case cases[] = {
      {"response code", "SetSourceUserId", {response("SetSourceUserId", 400)}},
      {"response result", "SetSourceUserId", {response("SetSourceUserId", 200, 5)}},
      {"status code",
       "SetSourceChannel",
       {response("SetSourceChannel"), status("SetSourceChannel", 404)}},
      {"status state",
       "SetSourceChannel",
       {response("SetSourceChannel"), status("SetSourceChannel", 200, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setScript(c.command, c.answer);
    const size_t before = reports().size();
    ASSERT_EQ(startDefault(), 0);
    ASSERT_TRUE(waitReport({3, 1}));
    EXPECT_EQ(reports().size(), before + 2);
    EXPECT_EQ(state(), kCrossStateIdle);
    notification_.notifier.update([&] { notification_.reports.clear(); });
    setScript("SetSourceUserId", {response("SetSourceUserId")});
    setScript("SetSourceChannel", {response("SetSourceChannel"), status("SetSourceChannel")});
  }
}

}  // namespace
}  // namespace worker_manager
}  // namespace qovix
