#include "sek_sdk/src/main/worker_manager/worker_manager_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/ap_client/ap_messages.h"
#include "sek_sdk/src/main/base_context/ap_test_support.h"
#include "sek_sdk/src/main/worker_manager/worker_manager_codes.h"
#include "sek_sdk/src/main/worker_manager/worker_manager_messages.h"
#include "testing/ap_server/ap_server.h"
#include "testing/loopback/loopback.h"
#include "testing/peer_process/peer_process.h"
#include "testing/runtime/log_lines.h"
#include "testing/worker_server/manual_timers.h"
#include "testing/worker_server/worker_server.h"

namespace qovix {
namespace worker_manager {
namespace {

using testing::WorkerServer;

constexpr char kService[] = "tele_channel";
constexpr char kRequest[] = R"({"command":"convergeAllocateEdge","token":"canary-token-77a1"})";

struct Listed {
  std::string address;
  uint32_t tcp;
  uint32_t tcps;
};

// An allocation answer as the access point relays it.
std::string allocation(int code, const std::vector<Listed>& servers) {
  std::string text = "{\"sid\":\"s\",\"cname\":\"c\"";
  if (code >= 0) text += ",\"code\":" + std::to_string(code);
  text += ",\"servers\":[";
  for (size_t i = 0; i < servers.size(); ++i) {
    if (i != 0) text += ",";
    text += "{\"address\":\"" + servers[i].address +
            "\",\"tcp\":" + std::to_string(servers[i].tcp) +
            ",\"tcps\":" + std::to_string(servers[i].tcps) + "}";
  }
  return text + "]}";
}

class WorkerManagerChannelTest : public base::ApTest {
 protected:
  void SetUp() override {
    base::ApTest::SetUp();
    ASSERT_TRUE(ap_.start());
    ASSERT_TRUE(tls_worker_.start());
    ASSERT_TRUE(tcp_worker_.start());
    commons::DeploymentSettings settings = commons::DeploymentSettings::current();
    settings.edgeTlsServerName = testing::TestPki::kHostName;
    commons::DeploymentSettings::install(settings);
    makeContext(false);
  }
  void TearDown() override {
    testing::runOnMajorWorker([this] { channel_.reset(); });
    base::ApTest::TearDown();
  }

  void makeChannel(bool secure, bool manual_clock = false) {
    testing::runOnMajorWorker([&] {
      channel_.reset();
      context_->setSecureLinks(secure);
      WorkerManagerCallbacks callbacks;
      callbacks.onReady = [this](WorkerManagerChannel*) { notifier_.update([&] { ++ready_; }); };
      callbacks.onMessage = [this](WorkerManagerChannel*, const std::string& command,
                                   const std::string& text) {
        notifier_.update([&] { messages_.emplace_back(command, text); });
      };
      callbacks.onCode = [this](WorkerManagerChannel*, int code) {
        notifier_.update([&] { codes_.push_back(code); });
      };
      channel_ = std::make_unique<WorkerManagerChannel>(
          context_.get(), nullptr, callbacks, manual_clock ? timers_.workerClock() : WorkerClock());
    });
    auto lock = notifier_.lock();
    ready_ = 0;
    messages_.clear();
    codes_.clear();
  }
  WorkerManagerConfig config(int link_type = kWorkerLinkTcp) {
    WorkerManagerConfig out;
    out.apDomains.clear();
    out.apIpList = {"127.0.0.1"};
    out.apPorts = {ap_.port()};
    out.linkType = link_type;
    return out;
  }
  // Configures, asks, and hands the channel `answer` as the access point's
  // answer in the same task (a late answer of the stand-in finds the
  // request answered).
  void answer(const std::string& text, int link_type = kWorkerLinkTcp) {
    testing::runOnMajorWorker([&] {
      channel_->configure(config(link_type));
      ASSERT_EQ(channel_->requestWorker(kService, kRequest), kWorkerOk);
      ASSERT_EQ(channel_->state(), WorkerManagerChannel::kRequested);
      rtc::ApEvent event;
      event.kindBits = base::kApKindWorkerManager;
      event.workerManagerName = kService;
      event.workerManagerResponse = text;
      channel_->onWorkerManagerResponse(event);
    });
  }
  bool waitCodes(size_t n) {
    return notifier_.waitUntil([&] { return codes_.size() >= n; });
  }
  bool waitReady() {
    return notifier_.waitUntil([&] { return ready_ >= 1; });
  }
  // Runs what the worker queued so far (codes are delivered from its loop).
  void flush() {
    testing::runOnMajorWorker([] {});
  }
  std::vector<int> codes() {
    auto lock = notifier_.lock();
    return codes_;
  }
  std::vector<std::pair<std::string, std::string>> messages() {
    auto lock = notifier_.lock();
    return messages_;
  }
  std::string dialled() {
    std::string text;
    testing::runOnMajorWorker(
        [&] { text = commons::formatSocketAddress(channel_->dialledAddress()); });
    return text;
  }
  int sendText(const std::string& text) {
    int result = 0;
    testing::runOnMajorWorker([&] { result = channel_->send(text); });
    return result;
  }
  void advance(uint64_t ms) {
    testing::runOnMajorWorker([&] { timers_.advance(ms); });
    flush();
  }
  // A plain TCP channel ready with the TCP stand-in.
  void connectPlain(bool manual_clock = false) {
    makeChannel(false, manual_clock);
    answer(allocation(200, {{"127.0.0.1", tcp_worker_.port(), 0}}));
    ASSERT_TRUE(waitReady());
    ASSERT_TRUE(tcp_worker_.waitUntil([&] { return tcp_worker_.connections() >= 1; }));
  }

  testing::ApServer ap_;
  WorkerServer tls_worker_{WorkerServer::kTls};
  WorkerServer tcp_worker_{WorkerServer::kTcp};
  testing::ManualTimers timers_;
  std::unique_ptr<WorkerManagerChannel> channel_;
  testing::Notifier notifier_;
  int ready_ = 0;
  std::vector<std::pair<std::string, std::string>> messages_;
  std::vector<int> codes_;
};

TEST_F(WorkerManagerChannelTest, AccessPointAnswerLeadsToATlsLinkWithTheNewestServer) {
  ap_.setWorkerManagerAnswer(allocation(200, {{"127.0.0.2", 8000, 9},
                                              {"127.0.0.3", 8000, 9},
                                              {"127.0.0.2", 8000, 9},
                                              {"127.0.0.1", 8000, tls_worker_.port()}}));
  makeChannel(true);
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(channel_->requestWorker(kService, kRequest), kWorkerNotReady);  // not configured
    channel_->configure(config());
    EXPECT_EQ(channel_->requestWorker(kService, kRequest), kWorkerOk);
  });
  ASSERT_TRUE(waitReady());
  // The access point was asked for the service with the owner's text.
  ASSERT_TRUE(ap_.waitForCount(base::kApWorkerManagerReqUri, 1));
  const std::vector<uint8_t> asked = ap_.received(base::kApWorkerManagerReqUri)[0].bytes;
  const std::string asked_text(asked.begin(), asked.end());
  EXPECT_NE(asked_text.find(kService), std::string::npos);
  EXPECT_NE(asked_text.find(kRequest), std::string::npos);
  // The last listed server is the newest candidate; the duplicate counts once.
  EXPECT_EQ(dialled(), "127.0.0.1:" + std::to_string(tls_worker_.port()));
  testing::runOnMajorWorker([&] {
    EXPECT_EQ(channel_->state(), WorkerManagerChannel::kReady);
    EXPECT_EQ(channel_->selector().knownCount(), 3u);
    EXPECT_EQ(channel_->selector().countCandidates(kWorkerKeyTcp), 2u);
  });
  // The stand-in records the name once its side of the handshake is done.
  ASSERT_TRUE(tls_worker_.waitUntil([&] { return tls_worker_.connections() >= 1; }));
  EXPECT_EQ(tls_worker_.lastServerName(), testing::TestPki::kHostName);

  // Texts both ways, framed.
  const std::string text = R"({"command":"SetSourceChannel","n":1})";
  EXPECT_EQ(sendText(text), 0);
  ASSERT_TRUE(tls_worker_.waitUntil([&] { return tls_worker_.count("SetSourceChannel") == 1; }));
  EXPECT_EQ(tls_worker_.texts().back(), text);
  EXPECT_EQ(tls_worker_.refusals(), 0) << tls_worker_.lastRefusal();
  const std::string status = R"({"command":"serverStatus","code":200})";
  tls_worker_.push(status);
  ASSERT_TRUE(notifier_.waitUntil([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages()[0], std::make_pair(std::string("serverStatus"), status));
  flush();
  EXPECT_TRUE(codes().empty());
}

TEST_F(WorkerManagerChannelTest, AnswersReportTheirCodeAndTheLastCodeWins) {
  const uint16_t tls = tls_worker_.port();
  const uint16_t tcp = tcp_worker_.port();
  struct Row {
    const char* name;
    bool secure;
    int linkType;
    std::string answer;
    int code;
    bool connects;
  };
  const std::vector<Row> rows = {
      {"empty list", true, kWorkerLinkTcp, allocation(200, {}), kWorkerNoServer, false},
      {"udp link type", true, kWorkerLinkUdp, allocation(200, {{"127.0.0.1", tcp, tls}}),
       kWorkerNoServer, false},
      {"no tls port", true, kWorkerLinkTcp,
       allocation(200, {{"127.0.0.1", tcp, 0}, {"127.0.0.1", tcp, tls}}), kWorkerNoPort, true},
      {"no tcp port", false, kWorkerLinkTcp,
       allocation(200, {{"127.0.0.1", 0, tls}, {"127.0.0.1", tcp, tls}}), kWorkerNoPort, true},
      {"port past 16 bits", false, kWorkerLinkTcp,
       allocation(200, {{"127.0.0.1", 70000, 0}, {"127.0.0.1", tcp, 0}}), kWorkerNoPort, true},
      {"no address", false, kWorkerLinkTcp,
       allocation(200, {{"host.invalid", tcp, tls}, {"127.0.0.1", tcp, tls}}), kWorkerNoAddress,
       true},
      {"only a bad port", true, kWorkerLinkTcp, allocation(200, {{"127.0.0.1", tcp, 0}}),
       kWorkerNoServer, false},
      {"400", true, kWorkerLinkTcp, allocation(400, {}), kWorkerBadArgument, false},
      {"404", true, kWorkerLinkTcp, allocation(404, {}), kWorkerNoRequest, false},
      {"429", true, kWorkerLinkTcp, allocation(429, {}), kWorkerTooFast, false},
      {"501", true, kWorkerLinkTcp, allocation(501, {}), kWorkerTempError, false},
      {"503", true, kWorkerLinkTcp, allocation(503, {}), kWorkerServerError, false},
      {"no code", true, kWorkerLinkTcp, allocation(-1, {}), kWorkerServerError, false},
      {"not json", true, kWorkerLinkTcp, "servers", kWorkerServerError, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testing::LogLines lines;
    makeChannel(row.secure);
    answer(row.answer, row.linkType);
    ASSERT_TRUE(waitCodes(1));
    if (row.connects) {
      ASSERT_TRUE(waitReady());
    }
    flush();
    EXPECT_EQ(codes(), std::vector<int>{row.code});
    if (row.name == std::string("no tls port")) {
      EXPECT_EQ(lines.count("[wm] port is 0 in tcptls mode"), 1);
    }
    testing::runOnMajorWorker([&] { EXPECT_EQ(channel_->state(), row.connects ? 4 : 3); });
  }
}

TEST_F(WorkerManagerChannelTest, BackoffGrowsOnRefusalsAndAFineAnswerResetsIt) {
  makeChannel(true, true);
  struct Step {
    int code;
    uint64_t backoff;
  };
  const std::vector<Step> steps = {{503, 4000},  {500, 8000},  {429, 16000}, {400, 16000},
                                   {404, 16000}, {502, 30000}, {599, 30000}, {200, 0},
                                   {404, 0},     {501, 4000}};
  uint64_t deadline = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.code);
    testing::runOnMajorWorker([&] {
      channel_->configure(config());
      ASSERT_EQ(channel_->requestWorker(kService, kRequest), kWorkerOk);
      // Held back until the deadline.
      const uint64_t now = timers_.clock.now;
      EXPECT_EQ(channel_->state(), now < deadline ? WorkerManagerChannel::kConfigured
                                                  : WorkerManagerChannel::kRequested);
      timers_.advance(now < deadline ? deadline - now : 0);
      ASSERT_EQ(channel_->state(), WorkerManagerChannel::kRequested);
      rtc::ApEvent event;
      event.kindBits = base::kApKindWorkerManager;
      event.workerManagerResponse = allocation(step.code, {});
      channel_->onWorkerManagerResponse(event);
      EXPECT_EQ(channel_->backoffMs(), step.backoff);
      // 400 and 404 leave the deadline too; 200 clears it.
      if (step.code == 200) {
        deadline = 0;
      } else if (step.code != 400 && step.code != 404) {
        deadline = timers_.clock.now + step.backoff;
      }
      EXPECT_EQ(channel_->deadlineMs(), deadline);
    });
  }
}

TEST_F(WorkerManagerChannelTest, GateSendsOnlyTheNewestRequestAtTheDeadline) {
  makeChannel(true, true);
  answer(allocation(503, {}));  // back-off 4000 ms from now
  testing::runOnMajorWorker([&] {
    channel_->configure(config());
    EXPECT_EQ(channel_->requestWorker(kService, "first-request"), kWorkerOk);
    EXPECT_EQ(channel_->requestWorker(kService, "second-request"), kWorkerOk);
    timers_.advance(3999);
    EXPECT_EQ(channel_->state(), WorkerManagerChannel::kConfigured);
    timers_.advance(1);
    EXPECT_EQ(channel_->state(), WorkerManagerChannel::kRequested);
    EXPECT_EQ(channel_->requestWorker(kService, "third-request"), kWorkerNotReady);
  });
  auto asked = [&](const std::string& what) {
    for (const testing::ApServer::Received& r : ap_.received(base::kApWorkerManagerReqUri)) {
      if (std::string(r.bytes.begin(), r.bytes.end()).find(what) != std::string::npos) return true;
    }
    return false;
  };
  const bool seen = ap_.waitUntil([&] { return asked("second-request"); });
  ASSERT_TRUE(seen);
  EXPECT_FALSE(asked("first-request"));
  EXPECT_FALSE(asked("third-request"));
}

TEST_F(WorkerManagerChannelTest, CloseDropsTheQueuedAccessPointRequests) {
  testing::ApServer::Script silent;
  silent.silent = true;
  ap_.setScript(base::kApWorkerManagerReqUri, silent);
  makeChannel(true);
  testing::runOnMajorWorker([&] {
    channel_->configure(config());
    channel_->requestWorker(kService, kRequest);
    EXPECT_TRUE(channel_->apClient()->hasPendingRequests());
    EXPECT_TRUE(channel_->apClient()->timerRunning());
    channel_->close();
    EXPECT_FALSE(channel_->apClient()->hasPendingRequests());
    EXPECT_FALSE(channel_->apClient()->timerRunning());
    EXPECT_EQ(channel_->state(), WorkerManagerChannel::kRequested);  // close keeps it
  });
}

TEST_F(WorkerManagerChannelTest, TextsWithoutCommandAndDamagedFramesNeverReachTheOwner) {
  testing::LogLines lines;
  connectPlain();
  tcp_worker_.push(R"({"command":""})");
  ASSERT_TRUE(waitCodes(1));
  tcp_worker_.push(R"({"other":1})");
  ASSERT_TRUE(waitCodes(2));
  tcp_worker_.push("not json");
  ASSERT_TRUE(waitCodes(3));
  EXPECT_EQ(codes(), (std::vector<int>{kWorkerNoCommand, kWorkerNoCommand, kWorkerNoCommand}));
  EXPECT_EQ(lines.count("[wm] Get empty command"), 3);
  // A text longer than its frame, then a frame that is too short for its
  // header: both dropped, the stream stays usable.
  std::vector<uint8_t> past = WorkerServer::frame(R"({"command":"a"})");
  past[6] = static_cast<uint8_t>(past[6] + 1);
  tcp_worker_.pushRaw(past);
  tcp_worker_.pushRaw({8, 0, 0xE8, 0x03, 0xE8, 0x03, 0, 0});  // empty text: no command
  tcp_worker_.pushRaw({7, 0, 0xE8, 0x03, 0xE8, 0x03, 0});
  tcp_worker_.push(R"({"command":"pong"})");
  ASSERT_TRUE(notifier_.waitUntil([&] { return !messages_.empty(); }));
  EXPECT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].first, "pong");
  EXPECT_GE(lines.count("[wm] dropped a damaged frame of uri 1000"), 1);
}

TEST_F(WorkerManagerChannelTest, SendChecksTheLinkAndTheFrameSize) {
  makeChannel(false);
  EXPECT_EQ(sendText("{}"), kWorkerNotReady);
  connectPlain();
  EXPECT_EQ(sendText(std::string(kMaxWorkerText + 1, 'x')), kWorkerTextTooLong);
  const std::string largest(kMaxWorkerText, 'y');
  EXPECT_EQ(sendText(largest), 0);
  ASSERT_TRUE(tcp_worker_.waitUntil([&] { return !tcp_worker_.texts().empty(); }));
  EXPECT_EQ(tcp_worker_.texts()[0], largest);
  EXPECT_EQ(tcp_worker_.refusals(), 0) << tcp_worker_.lastRefusal();
}

TEST_F(WorkerManagerChannelTest, SilentServerIsReportedOnceBetweenFiveAndSevenSeconds) {
  connectPlain(true);
  // A server that keeps talking stays.
  for (int i = 0; i < 6; ++i) {
    advance(1000);
    tcp_worker_.push(R"({"command":"pong"})");
    ASSERT_TRUE(
        notifier_.waitUntil([&] { return messages_.size() >= static_cast<size_t>(i + 1); }));
  }
  EXPECT_TRUE(codes().empty());
  // Then silence, from the last frame on.
  uint64_t reported_after = 0;
  for (uint64_t t = 500; t <= 12000; t += 500) {
    advance(500);
    if (reported_after == 0 && !codes().empty()) reported_after = t;
  }
  EXPECT_GT(reported_after, 5000u);
  EXPECT_LE(reported_after, 7000u);
  EXPECT_EQ(codes(), std::vector<int>{kWorkerSilent});
}

TEST_F(WorkerManagerChannelTest, ClosedConnectionIsASocketError) {
  connectPlain();
  tcp_worker_.dropConnections();
  ASSERT_TRUE(waitCodes(1));
  EXPECT_EQ(codes()[0], kWorkerSocketError);
}

TEST_F(WorkerManagerChannelTest, WrongHostCertificateIsATcpErrorAndCarriesNothing) {
  testing::ScopedTempDir folder("qovix_wm_tls");
  const testing::TestPki& pki = testing::testPki();
  {
    std::ofstream(folder.file("cert.pem")) << pki.wrong_host.certificate_pem;
    std::ofstream(folder.file("key.pem")) << pki.wrong_host.key_pem;
  }
  testing::PeerProcess openssl;
  std::string program = testing::findPeerProgram("openssl");
  if (program.empty()) program = "/usr/bin/openssl";
  // At port 0: a port of the system's choosing, found in /proc once it
  // listens.
  ASSERT_TRUE(
      openssl.start({program, "s_server", "-accept", "127.0.0.1:0", "-cert",
                     folder.file("cert.pem"), "-key", folder.file("key.pem"), "-naccept", "100"}));
  const uint16_t port = openssl.waitForTcpListener();
  ASSERT_NE(port, 0) << openssl.errorOutput();

  makeChannel(true);
  answer(allocation(200, {{"127.0.0.1", 8000, port}}));
  ASSERT_TRUE(waitCodes(1));
  EXPECT_EQ(codes()[0], kWorkerTcpError);
  EXPECT_EQ(sendText(R"({"command":"canary-command-5e1"})"), kWorkerNotReady);
  {
    auto lock = notifier_.lock();
    EXPECT_EQ(ready_, 0);
  }
  testing::runOnMajorWorker([this] { channel_.reset(); });
  openssl.wait(std::chrono::milliseconds(0));
  EXPECT_EQ(openssl.output().find("canary-command"), std::string::npos);

  // The same with our own stand-in, whose certificate names another host
  // than the one the channel checks.
  commons::DeploymentSettings settings = commons::DeploymentSettings::current();
  settings.edgeTlsServerName = testing::TestPki::kOtherHostName;
  commons::DeploymentSettings::install(settings);
  makeChannel(true);
  answer(allocation(200, {{"127.0.0.1", 8000, tls_worker_.port()}}));
  ASSERT_TRUE(waitCodes(1));
  EXPECT_EQ(codes()[0], kWorkerTcpError);
  EXPECT_TRUE(tls_worker_.waitUntil([&] { return tls_worker_.handshakesFailed() >= 1; }));
  EXPECT_TRUE(tls_worker_.texts().empty());
}

TEST_F(WorkerManagerChannelTest, DialAddressFollowsTheNetworksFamily) {
  struct Row {
    bool ipv6Only;
    const char* listed;
    const char* dialled;  // "" when nothing is selected (code 0)
  };
  const std::vector<Row> rows = {
      {false, "127.0.0.1", "127.0.0.1:9"},         {false, "::ffff:127.0.0.1", "127.0.0.1:9"},
      {false, "64:ff9b::7f00:1", "127.0.0.1:9"},   {false, "2001:db8::5", ""},
      {true, "192.0.2.7", "64:ff9b::c000:207:9"},  {true, "2001:db8::5", "2001:db8::5:9"},
      {true, "2001:db8::6%eth0", "2001:db8::6:9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.listed);
    testing::runOnMajorWorker([&] {
      base::NetworkInfo info;
      if (row.ipv6Only) {
        info.networkType = base::kNetworkWifi;
        info.localIp6 = "2001:db8::10";
        info.gatewayIp6 = "fe80::1";
      } else {
        info.networkType = base::kNetworkLan;
        info.localIp4 = "203.0.113.5";
        info.gatewayIp4 = "203.0.113.1";
      }
      context_->networkMonitor()->apply(info);
    });
    makeChannel(false);
    answer(allocation(200, {{row.listed, 9, 0}}));
    if (row.dialled[0] == '\0') {
      ASSERT_TRUE(waitCodes(1));
      EXPECT_EQ(codes()[0], kWorkerNoServer);
    } else {
      EXPECT_EQ(dialled(), row.dialled);
    }
  }
}

}  // namespace
}  // namespace worker_manager
}  // namespace qovix
