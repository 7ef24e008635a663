#include "sek_sdk_private/src/live_stream/stream_link.h"

#include <string>
#include <vector>

#include "sek_sdk_private/src/live_stream/live_stream_test_support.h"
#include "testing/runtime/log_lines.h"

namespace qovix {
namespace live_stream {
namespace {

struct TaskAnswer {
  uint64_t requestId;
  uint32_t code;
  uint16_t seq;
  std::string text;
};

class RecordingOwner : public IStreamLinkOwner {
 public:
  void onLinkConnected() override { ++connected; }
  void onConnectFailed(int error) override { failures.push_back(error); }
  void onTaskResponse(uint64_t request_id, uint32_t code, uint16_t seq,
                      const std::string& response) override {
    answers.push_back({request_id, code, seq, response});
  }
  void onServerNotification(uint32_t code, uint16_t, const std::string& status) override {
    notices.emplace_back(code, status);
  }
  int connected = 0;
  std::vector<int> failures;
  std::vector<TaskAnswer> answers;
  std::vector<std::pair<uint32_t, std::string>> notices;
};

class StreamLinkTest : public LiveStreamTest {
 protected:
  void teardown() override { link_.reset(); }
  void makeLink() {
    makeLive();
    testing::runOnMajorWorker([this] { link_ = std::make_unique<StreamLink>(live_, &owner_); });
    settle();
  }
  int pingsTo(const std::string& account) { return hub_.sentTo(account, "ping"); }

  RecordingOwner owner_;
  std::unique_ptr<StreamLink> link_;
};

TEST_F(StreamLinkTest, PingsOncePerSecondUntilAPongJoinsTheLink) {
  addWorker("w1");
  workers_["w1"].answerPings = false;
  makeLink();
  testing::runOnMajorWorker([&] {
    link_->setPeer("w1", "127.0.0.1:9");
    EXPECT_EQ(link_->start(), 0);
    EXPECT_EQ(link_->state(), StreamLink::kJoining);
    EXPECT_EQ(link_->sendRequest(1, "{}", true), -3);
  });
  advance(3000);
  EXPECT_EQ(pingsTo("w1"), 2);  // at the start and at the tick 2 s later
  EXPECT_NE(hub_.sent().front().text.find(R"("requestId":0)"), std::string::npos);
  EXPECT_EQ(owner_.connected, 0);
  workers_["w1"].answerPings = true;
  advance(1000);  // the next ping is answered
  testing::runOnMajorWorker([&] {
    EXPECT_TRUE(link_->isJoined());
    link_->start();  // joined: stays joined, one more ping, same timer
    EXPECT_TRUE(link_->isJoined());
  });
  settle();
  EXPECT_EQ(owner_.connected, 1);  // later pongs change nothing
  EXPECT_NE(hub_.sent().back().text.find(R"("requestId":3)"), std::string::npos);
}

TEST_F(StreamLinkTest, SilenceLosesTheKeepAliveAfterFourSeconds) {
  addWorker("w1");
  makeLink();
  testing::runOnMajorWorker([&] {
    link_->setPeer("w1", "127.0.0.1:9");
    link_->start();
    settleHere();
    EXPECT_TRUE(link_->isJoined());
  });
  workers_["w1"].answerPings = false;
  advance(4000);
  testing::runOnMajorWorker([&] { EXPECT_TRUE(link_->isJoined()); });
  EXPECT_TRUE(owner_.failures.empty());
  advance(1000);  // 5000 ms since the last pong
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(link_->state(), StreamLink::kKeepAliveLost);
    EXPECT_FALSE(link_->timerRunning());
  });
  EXPECT_EQ(owner_.failures, std::vector<int>{StreamLink::kKeepAliveLostError});
}

TEST_F(StreamLinkTest, TaskRequestsGoOnlyWhenJoinedAndAnswersComeBack) {
  addWorker("w1");
  workers_["w1"].taskCode = 502;
  makeLink();
  testing::runOnMajorWorker([&] {
    link_->setPeer("w1", "127.0.0.1:9");
    link_->start();
    settleHere();
    EXPECT_EQ(link_->sendRequest(7, R"({"command":"PublishStream"})", true), 0);
    settleHere();
  });
  ASSERT_EQ(owner_.answers.size(), 1u);
  EXPECT_EQ(owner_.answers[0].requestId, 7u);
  EXPECT_EQ(owner_.answers[0].code, 502u);
  EXPECT_EQ(owner_.answers[0].seq, 1);
  EXPECT_EQ(owner_.answers[0].text, R"({"command":"PublishStream","code":502})");
  const std::string& sent = hub_.sent().back().text;
  EXPECT_NE(sent.find(R"("command":"request")"), std::string::npos);
  EXPECT_NE(sent.find(R"("clientRequest":{"command":"PublishStream"})"), std::string::npos);
  EXPECT_NE(sent.find(R"("uid":"42")"), std::string::npos);
  hub_.inject("w1", "", R"({"command":"serverStatus","code":200,"serverStatus":{"state":0}})");
  hub_.inject("w1", "", R"({"command":"serverResponse"})");
  settle();
  ASSERT_EQ(owner_.notices.size(), 1u);
  EXPECT_EQ(owner_.notices[0].second, R"({"state":0})");
  ASSERT_EQ(owner_.answers.size(), 2u);
  EXPECT_EQ(owner_.answers[1].code, 4294967295u);  // no "code"
}

TEST_F(StreamLinkTest, OnlyThePeerOrTheTcpPathIsListenedTo) {
  addWorker("w1");
  workers_["w1"].answerPings = false;
  makeLink();
  testing::LogLines lines;
  testing::runOnMajorWorker([&] {
    link_->setPeer("w1", "127.0.0.1:9");
    link_->start();
  });
  const struct {
    const char* name;
    std::string from;
    std::string text;
  } foreign[] = {
      {"pong", "intruder", R"({"command":"pong","requestId":0})"},
      {"response", "w2", R"({"command":"serverResponse","code":200})"},
      {"status", "w1x", R"({"command":"serverStatus","code":200})"},
  };
  for (const auto& f : foreign) hub_.inject(f.from, "", f.text);
  settle();
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(link_->state(), StreamLink::kJoining);
    EXPECT_EQ(link_->foreignMessages(), 3u);
  });
  EXPECT_TRUE(owner_.answers.empty());
  EXPECT_TRUE(owner_.notices.empty());
  // Rate-limited: the 1st and 2nd drop are logged, the 3rd is not.
  EXPECT_EQ(lines.count("foreign account", commons::kLogWarning), 2);
  // Neither do they keep the link alive.
  advance(5000);
  EXPECT_EQ(owner_.failures.size(), 1u);
  testing::runOnMajorWorker([&] {
    link_->start();
    link_->onReceiveStreamMessage(worker_manager::kSignalingTcpSource,
                                  R"({"command":"pong","requestId":5})");
    EXPECT_TRUE(link_->isJoined());
  });
}

TEST_F(StreamLinkTest, LeaveLogsOutAndKeepsTheNumbering) {
  addWorker("w1");
  makeLink();
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(link_->leave(), 0);  // idle: nothing to do
    link_->setPeer("w1", "127.0.0.1:9");
    link_->start();
    settleHere();
    link_->sendRequest(1, "{}", false);
    EXPECT_EQ(link_->leave(), 0);
    EXPECT_EQ(link_->state(), StreamLink::kIdle);
    EXPECT_TRUE(link_->peerAccount().empty());
    EXPECT_FALSE(link_->signaling()->isLoggedIn());
    link_->setPeer("w1", "127.0.0.1:9");
    link_->start();  // this ping goes before the new login is through
    settleHere();
    timers_.advance(2000);
    settleHere();
    EXPECT_TRUE(link_->isJoined());
    link_->sendRequest(2, "{}", false);
  });
  const std::string& last = hub_.sent().back().text;
  EXPECT_NE(last.find(R"("seq":2)"), std::string::npos) << last;
  EXPECT_EQ(hub_.logins(), 2);
}

}  // namespace
}  // namespace live_stream
}  // namespace qovix
