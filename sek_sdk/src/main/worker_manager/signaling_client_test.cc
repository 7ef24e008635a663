#include "sek_sdk/src/main/worker_manager/signaling_client.h"

#include <string>
#include <vector>

#include "sek_sdk/src/main/base_context/ap_test_support.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_lines.h"
#include "testing/worker_server/worker_server.h"

namespace qovix {
namespace worker_manager {
namespace {

using testing::WorkerServer;

class Owner : public ISignalingClientOwner {
 public:
  int onClientMessage(const std::string& text) override {
    notifier.update([&] { texts.push_back(text); });
    return 0;
  }
  testing::Notifier notifier;
  std::vector<std::string> texts;  // behind notifier
};

std::string text(int i) { return R"({"command":"request","seq":)" + std::to_string(i) + "}"; }

class SignalingClientTest : public base::ApTest {
 protected:
  void SetUp() override {
    base::ApTest::SetUp();
    ASSERT_TRUE(server_.start());
    setServerName(testing::TestPki::kHostName);
    makeContext(false);
    testing::runOnMajorWorker([this] { context_->setSecureLinks(true); });
    address_ = "127.0.0.1:" + std::to_string(server_.port());
  }
  void TearDown() override {
    testing::runOnMajorWorker([this] { client_.reset(); });
    server_.stop();
    base::ApTest::TearDown();
  }
  void setServerName(const std::string& name) {
    commons::DeploymentSettings settings = commons::DeploymentSettings::current();
    settings.edgeTlsServerName = name;
    commons::DeploymentSettings::install(settings);
  }
  void make() {
    testing::runOnMajorWorker([this] {
      client_ = std::make_unique<SignalingClient>(context_.get(), &owner_, 10000, clock_.source());
    });
  }
  bool waitConnected() {
    return pollOnMajorWorker([this] { return client_->connected(); });
  }

  WorkerServer server_{WorkerServer::kTls, WorkerServer::kSignalingServerType};
  testing::FakeClock clock_;
  Owner owner_;
  std::string address_;
  std::unique_ptr<SignalingClient> client_;
};

TEST_F(SignalingClientTest, ConnectsOnDemandAndSendsTheNewestElevenQueuedTextsInOrder) {
  make();
  std::vector<int> results;
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(client_->sendMessage("", text(0)), -3);
    EXPECT_EQ(client_->queued(), 0u);
    EXPECT_FALSE(client_->hasLink());  // nothing before the first text
    for (int i = 1; i <= 12; ++i) results.push_back(client_->sendMessage(address_, text(i)));
    EXPECT_EQ(client_->queued(), SignalingClient::kQueueLimit);
    EXPECT_EQ(client_->droppedFromQueue(), 1u);
  });
  for (int result : results) EXPECT_EQ(result, -3);
  ASSERT_TRUE(server_.waitUntil([&] { return server_.texts().size() >= 11; }));
  std::vector<std::string> expected;
  for (int i = 2; i <= 12; ++i) expected.push_back(text(i));
  EXPECT_EQ(server_.texts(), expected);
  EXPECT_EQ(server_.lastServerName(), testing::TestPki::kHostName);  // SNI
  EXPECT_EQ(server_.refusals(), 0);
  int sent = -1;
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(client_->queued(), 0u);
    sent = client_->sendMessage(address_, text(13));
  });
  EXPECT_GE(sent, 0);
  EXPECT_TRUE(server_.waitUntil([&] { return server_.texts().size() == 12; }));
}

TEST_F(SignalingClientTest, ServerTextsReachTheOwnerAndDamagedFramesAreDropped) {
  testing::LogLines lines;
  make();
  testing::runOnMajorWorker([&] { client_->sendMessage(address_, text(1)); });
  ASSERT_TRUE(waitConnected());
  ASSERT_TRUE(server_.waitUntil([&] { return server_.connections() == 1; }));
  server_.push(R"({"command":"pong","requestId":0})");
  // uri 999, then a text that claims more bytes than its frame holds.
  server_.pushRaw({10, 0, 20, 0, 0xE7, 0x03, 2, 0, '{', '}'});
  server_.pushRaw({10, 0, 20, 0, 0xE8, 0x03, 9, 0, '{', '}'});
  server_.push(R"({"command":"serverStatus","seq":2})");
  ASSERT_TRUE(owner_.notifier.waitUntil([&] { return owner_.texts.size() >= 2; }));
  auto lock = owner_.notifier.lock();
  EXPECT_EQ(owner_.texts[0], R"({"command":"pong","requestId":0})");
  EXPECT_EQ(owner_.texts[1], R"({"command":"serverStatus","seq":2})");
  EXPECT_EQ(lines.count("[sigc] invalid uri: 999", commons::kLogError), 1);
  testing::runOnMajorWorker([&] { EXPECT_EQ(client_->droppedFrames(), 1u); });
}

TEST_F(SignalingClientTest, ASilentServerMakesTheLinkStaleUntilItSpeaks) {
  make();
  testing::runOnMajorWorker([&] { client_->sendMessage(address_, text(1)); });
  ASSERT_TRUE(waitConnected());
  ASSERT_TRUE(server_.waitUntil([&] { return server_.texts().size() == 1; }));
  testing::runOnMajorWorker([&] {
    clock_.advance(10000);
    EXPECT_FALSE(client_->isStale());  // the time-out itself is not yet silence
    clock_.advance(1);
    EXPECT_TRUE(client_->isStale());
    // Same address, link still up: the text waits.
    EXPECT_EQ(client_->sendMessage(address_, text(2)), -3);
    EXPECT_EQ(client_->queued(), 1u);
  });
  server_.push(R"({"command":"pong","requestId":1})");
  ASSERT_TRUE(owner_.notifier.waitUntil([&] { return owner_.texts.size() == 1; }));
  int sent = -1;
  testing::runOnMajorWorker([&] {
    EXPECT_FALSE(client_->isStale());
    sent = client_->sendMessage(address_, text(3));
  });
  EXPECT_GE(sent, 0);
  ASSERT_TRUE(server_.waitUntil([&] { return server_.texts().size() == 2; }));
  EXPECT_EQ(server_.texts().back(), text(3));
}

TEST_F(SignalingClientTest, ACertificateForAnotherHostIsRefusedWithoutPlainFallback) {
  testing::LogLines lines;
  setServerName("other.qovix.test");
  make();
  testing::runOnMajorWorker([&] { client_->sendMessage(address_, text(1)); });
  ASSERT_TRUE(pollOnMajorWorker(
      [&] { return lines.count("[sigc] connect result: failed", commons::kLogInfo) >= 1; }));
  testing::runOnMajorWorker([&] {
    EXPECT_FALSE(client_->connected());
    EXPECT_FALSE(client_->hasLink());
    EXPECT_EQ(client_->queued(), 1u);
  });
  EXPECT_TRUE(server_.texts().empty());
  EXPECT_EQ(server_.connections(), 0);
}

TEST_F(SignalingClientTest, ChangingServerEmptiesTheQueueAndLeaveKeepsTheServer) {
  make();
  testing::runOnMajorWorker([&] {
    client_->sendMessage("127.0.0.1:9", text(1));
    client_->sendMessage("127.0.0.1:9", text(2));
    client_->sendMessage(address_, text(3));
    EXPECT_EQ(client_->queued(), 1u);
    EXPECT_EQ(client_->server(), address_);
  });
  ASSERT_TRUE(server_.waitUntil([&] { return server_.texts().size() == 1; }));
  EXPECT_EQ(server_.texts()[0], text(3));
  testing::runOnMajorWorker([&] {
    client_->leave();
    EXPECT_FALSE(client_->hasLink());
    EXPECT_EQ(client_->server(), address_);
    client_->sendMessage(address_, text(4));
  });
  ASSERT_TRUE(server_.waitUntil([&] { return server_.texts().size() == 2; }));
  EXPECT_EQ(server_.connections(), 2);
}

TEST(SignalingFramesTest, FramesAreCutByLengthAndCheckedAgainstTheirBytes) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int consumed;
    std::vector<std::string> texts;
  } cases[] = {
      {"one frame", {10, 0, 20, 0, 0xE8, 0x03, 2, 0, '{', '}'}, 10, {"{}"}},
      {"incomplete", {10, 0, 20, 0, 0xE8, 0x03, 2, 0, '{'}, 0, {}},
      {"length below the header", {5, 0, 20, 0, 0xE8}, -1, {}},
      {"text past its frame", {10, 0, 20, 0, 0xE8, 0x03, 3, 0, '{', '}', 'x'}, -1, {}},
      {"two frames and a partial",
       {9, 0, 20, 0, 0xE8, 0x03, 1, 0, 'a', 9, 0, 20, 0, 0xE8, 0x03, 1, 0, 'b', 9, 0},
       18,
       {"a", "b"}},
      {"other uri", {8, 0, 20, 0, 1, 0, 0, 0}, 8, {""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> texts;
    const int consumed =
        readSignalingFrames(c.bytes.data(), c.bytes.size(),
                            [&](uint16_t, const std::string& text) { texts.push_back(text); });
    EXPECT_EQ(consumed, c.consumed) << c.name;
    EXPECT_EQ(texts, c.texts) << c.name;
  }
}

}  // namespace
}  // namespace worker_manager
}  // namespace qovix
