#include "sek_sdk/src/facilities/pravik/report_link_manager.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/report_packet.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "testing/report_server/loopback_transport_maker.h"
#include "testing/report_server/report_server.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

using commons::SocketAddress;

// A transport link the test drives: it connects when told to.
class FakeLink : public commons::ILink {
 public:
  explicit FakeLink(commons::ILinkListener* listener, std::set<FakeLink*>* live)
      : listener_(listener), live_(live) {
    live_->insert(this);
  }
  ~FakeLink() override { live_->erase(this); }
  bool connect(const SocketAddress& remote) override {
    remote_ = remote;
    return true;
  }
  bool connectWithData(const SocketAddress&, const std::vector<uint8_t>&) override { return false; }
  int sendMessage(const commons::PackableMessage&) override { return commons::kNetFailed; }
  int sendData(const uint8_t* data, uint32_t length) override {
    sent.emplace_back(reinterpret_cast<const char*>(data), length);
    return commons::kNetOk;
  }
  void setTimeout(int) override {}
  bool isConnected() const override { return connected_; }
  SocketAddress remoteAddress() const override { return remote_; }
  commons::LinkType linkType() const override { return commons::kLinkZorvat; }
  int socketHandle() const override { return commons::kNoSocketHandle; }
  void release() override { delete this; }
  void setListener(commons::ILinkListener* listener) override { listener_ = listener; }

  void up() {
    connected_ = true;
    listener_->onLinkConnected(this, true);
  }

  std::vector<std::string> sent;

 private:
  commons::ILinkListener* listener_;
  std::set<FakeLink*>* live_;
  SocketAddress remote_{};
  bool connected_ = false;
};

class FakeMaker : public commons::ILinkMaker {
 public:
  commons::ILink* makeLink(commons::ILinkListener* listener,
                           const commons::LinkSpec& spec) override {
    if (refuse || spec.kind != commons::kLinkSpecTransport) return nullptr;
    return new FakeLink(listener, &live);
  }
  commons::ILink* makeUdpLink(commons::ILinkListener*, commons::IUdpLinkAcceptor*,
                              const commons::LinkSpec&) override {
    return nullptr;
  }
  // The live transport to `port`, or null.
  FakeLink* to(uint16_t port) const {
    for (FakeLink* link : live) {
      const SocketAddress remote = link->remoteAddress();
      if (ntohs(reinterpret_cast<const sockaddr_in*>(&remote)->sin_port) == port) {
        return link;
      }
    }
    return nullptr;
  }

  bool refuse = false;
  std::set<FakeLink*> live;
};

SocketAddress local(uint16_t port) { return commons::makeSocketAddress("127.0.0.1", port); }

class ReportLinkManagerTest : public ::testing::Test {
 public:
  ReportLinkManagerTest() {
    ReportLinkManager::Env env;
    env.maker = &maker;
    env.tickMs = [this] { return now; };
    env.startTimer = [this](ReportLinkManager::Timer timer, uint32_t) { timers.insert(timer); };
    env.stopTimer = [this](ReportLinkManager::Timer timer) { timers.erase(timer); };
    env.statsEnv.tickMs = [this] { return now; };
    env.statsEnv.startTimer = [](uint32_t) {};
    env.statsEnv.stopTimer = [] {};
    manager = std::make_unique<ReportLinkManager>(env, nullptr);
  }

  std::vector<uint16_t> rankedPorts() const {
    std::vector<uint16_t> out;
    for (const auto& link : manager->links()) {
      out.push_back(ntohs(reinterpret_cast<const sockaddr_in*>(&link->address())->sin_port));
    }
    return out;
  }

  // Sends `n` packets of distinct keys and acknowledges `acked` of them.
  void exchange(int n, int acked) {
    for (int i = 0; i < n; ++i) {
      const uint32_t seq = ++sequence;
      ASSERT_NE(manager->send("packet", kReportKindEvent, seq, 0, seq), 0u);
      if (i < acked) manager->onAck("127.0.0.1:1001", seq);
    }
  }

  uint64_t now = 100000;
  uint32_t sequence = 0;
  std::set<ReportLinkManager::Timer> timers;
  FakeMaker maker;
  std::unique_ptr<ReportLinkManager> manager;
};

TEST_F(ReportLinkManagerTest, TwoBestLinksConnectAndTheWatchdogDemotesASlowOne) {
  manager->UpdateServers(std::vector<SocketAddress>{local(1001)}, 1);
  manager->UpdateServers(std::vector<SocketAddress>{local(1002)}, 2);
  manager->UpdateServers(std::vector<SocketAddress>{local(1003)}, 3);
  EXPECT_EQ(rankedPorts(), (std::vector<uint16_t>{1003, 1002, 1001}));
  ASSERT_NE(maker.to(1003), nullptr);
  ASSERT_NE(maker.to(1002), nullptr);
  EXPECT_EQ(maker.to(1001), nullptr);
  EXPECT_EQ(timers.count(ReportLinkManager::kWatchdogTimer), 1u);

  maker.to(1002)->up();
  now += ReportLinkManager::kConnectTimeoutMs;  // not yet more than 5 s
  manager->onWatchdogTimer();
  EXPECT_EQ(rankedPorts(), (std::vector<uint16_t>{1003, 1002, 1001}));

  now += 1;
  manager->onWatchdogTimer();
  // 1003 fell to 3 + 0: the priority-1 link takes its place.
  EXPECT_EQ(rankedPorts(), (std::vector<uint16_t>{1002, 1001, 1003}));
  EXPECT_EQ(maker.to(1003), nullptr);
  ASSERT_NE(maker.to(1001), nullptr);
  maker.to(1001)->up();
  manager->onWatchdogTimer();
  EXPECT_EQ(timers.count(ReportLinkManager::kWatchdogTimer), 0u);
}

TEST_F(ReportLinkManagerTest, SameHostTwiceMakesOneLinkAndOnlyRaisesItsPriority) {
  manager->UpdateServers(std::vector<std::string>{"10.0.0.7", "10.0.0.7", "not-an-ip"}, 1);
  ASSERT_EQ(manager->links().size(), 1u);
  EXPECT_EQ(manager->links().front()->addressText(), "10.0.0.7:8130");
  manager->UpdateServers(std::vector<std::string>{"10.0.0.7"}, 3);
  EXPECT_EQ(manager->links().front()->priority(), 3);
  manager->UpdateServers(std::vector<std::string>{"10.0.0.7"}, 2);
  EXPECT_EQ(manager->links().front()->priority(), 3);
}

TEST_F(ReportLinkManagerTest, PoorAckRatioSendsTwoCopiesUntilItRecovers) {
  manager->UpdateServers(std::vector<SocketAddress>{local(1001), local(1002)}, 2);
  maker.to(1001)->up();
  maker.to(1002)->up();
  // Grade 4: one copy, on the first ranked link.
  EXPECT_EQ(manager->send(std::string(100, 'x'), kReportKindEvent, 1, 0, ++sequence), 128u);
  EXPECT_EQ(maker.to(1001)->sent.size(), 1u);
  EXPECT_EQ(maker.to(1002)->sent.size(), 0u);
  EXPECT_EQ(timers.count(ReportLinkManager::kStatsTimer), 1u);

  exchange(99, 80);
  manager->onStatsTimer();
  EXPECT_EQ(manager->deliveryGrade(), 2);
  EXPECT_EQ(manager->send(std::string(100, 'x'), kReportKindEvent, 7, 0, ++sequence), 256u);
  EXPECT_EQ(maker.to(1002)->sent.size(), 1u);

  // Fewer than 50 new copies leave the grade as it is.
  exchange(20, 20);
  manager->onStatsTimer();
  EXPECT_EQ(manager->deliveryGrade(), 2);
  // Counters unchanged since the last tick: the statistics timer stops.
  manager->onStatsTimer();
  EXPECT_EQ(timers.count(ReportLinkManager::kStatsTimer), 0u);
  manager->onAck("127.0.0.1:1001", sequence);
  EXPECT_EQ(timers.count(ReportLinkManager::kStatsTimer), 1u);

  manager->ResetStats();
  EXPECT_EQ(manager->deliveryGrade(), 4);
  ReportLinkCounters counters;
  EXPECT_FALSE(manager->GetPacketStats(0, &counters));
}

TEST_F(ReportLinkManagerTest, GradeTable) {
  struct Case {
    uint32_t sent, acked;
    int grade;
  } cases[] = {{49, 49, -1},
               {50, 49, 4},
               {100, 98, 4},
               {100, 97, 3},
               {100, 90, 3},
               {100, 89, 2},
               {100, 70, 2},
               {100, 69, 1},
               {100, 50, 1},
               {100, 49, 0},
               {4000000000u, 4000000000u, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(gradeReportDelivery(c.sent, c.acked), c.grade) << c.sent << "/" << c.acked;
  }
}

TEST_F(ReportLinkManagerTest, NoTransportKindLeavesLinksIdleAndSendsNothing) {
  maker.refuse = true;
  manager->UpdateServers(std::vector<SocketAddress>{local(1001)}, 1);
  ASSERT_EQ(manager->links().size(), 1u);
  EXPECT_FALSE(manager->links().front()->hasTransport());
  EXPECT_FALSE(manager->links().front()->connecting());
  EXPECT_EQ(timers.count(ReportLinkManager::kWatchdogTimer), 0u);
  EXPECT_EQ(manager->send("packet", kReportKindEvent, 1, 0, 1), 0u);
}

// Over real loopback UDP: a link that fails is rebuilt, and acknowledgements
// of the stand-in reach the message callback with their sender.
TEST(ReportLinkManagerLoopbackTest, AcknowledgementsReachTheCallbackFromTheServer) {
  testing::ReportServer server;
  ASSERT_TRUE(server.start());
  testing::TestWorker worker;
  testing::Notifier notifier;
  std::vector<std::pair<std::string, uint32_t>> acks;  // under notifier
  std::unique_ptr<commons::LinkFactory> factory;
  std::unique_ptr<testing::LoopbackTransportMaker> maker;
  std::unique_ptr<ReportLinkManager> manager;
  worker.run([&] {
    factory = std::make_unique<commons::LinkFactory>(worker.get());
    maker = std::make_unique<testing::LoopbackTransportMaker>(factory.get(), &notifier);
    ReportLinkManager::Env env;
    env.maker = maker.get();
    env.worker = worker.get();
    env.tickMs = [] { return uint64_t{1}; };
    env.statsEnv.tickMs = [] { return uint64_t{1}; };
    env.serverPort = server.port();
    manager = std::make_unique<ReportLinkManager>(
        env, [&](const std::string& remote, commons::Unpacker& reader, uint16_t, uint16_t) {
          ReportAck ack;
          const bool read = readReportAck(reader.data(), reader.size(), &ack);
          notifier.update([&] { acks.emplace_back(read ? remote : "", ack.sequence); });
        });
    manager->UpdateServers(std::vector<std::string>{"127.0.0.1"}, 1);
  });
  ASSERT_TRUE(notifier.waitUntil([&] { return maker->ups == 1; }));

  ReportPacketHeader header;
  header.flags = reportFlags(true, 10);
  header.sequence = 42;
  std::string packet;
  ASSERT_EQ(buildReportPacket(kReportMode0, header, "envelope", &packet), kReportPacketOk);
  worker.run([&] { EXPECT_EQ(manager->send(packet, kReportKindEvent, 5, 6, 42), 28u + 28u); });
  ASSERT_TRUE(notifier.waitUntil([&] { return acks.size() == 1; }));
  EXPECT_EQ(acks[0].first, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(acks[0].second, 42u);
  ASSERT_EQ(server.packets().size(), 1u);
  EXPECT_EQ(server.packets()[0].payload, "envelope");

  worker.run([&] {
    ReportLink* link = manager->links().front().get();
    link->onLinkError(link->transport(), commons::kLinkErrorSocket);
    EXPECT_TRUE(link->connecting());
  });
  ASSERT_TRUE(notifier.waitUntil([&] { return maker->ups == 2; }));
  worker.run([&] {
    EXPECT_TRUE(manager->links().front()->connected());
    manager.reset();
    maker.reset();
    factory.reset();
  });
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
