#include "sek_sdk/src/facilities/pravik/report_service_host.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/net/link/link_factory.h"
#include "testing/report_server/loopback_transport_maker.h"
#include "testing/report_server/report_server.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace rtc {
namespace {

class MemoryCache : public IReportCacheStore {
 public:
  ReportCacheMap copy() override { return records; }
  size_t size() override { return records.size(); }
  void put(const ReportCacheRecord& record) override {
    records[static_cast<int64_t>(record.key)] = record;
  }
  bool erase(int64_t key) override { return records.erase(key) != 0; }
  ReportCacheMap records;
};

// A report service host on its own worker whose built-in server is the
// loopback report server; the test's wall clock and tick stand still.
class ReportServiceHostTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_TRUE(server.start());
    worker.run([&] {
      factory = std::make_unique<commons::LinkFactory>(worker.get());
      maker = std::make_unique<testing::LoopbackTransportMaker>(factory.get(), &notifier);
    });
  }
  void TearDown() override {
    worker.run([&] {
      host.reset();
      maker.reset();
      factory.reset();
    });
  }

  void startHost() {
    const int ups = linkUps();
    worker.run([&] {
      ReportServiceHost::Env env;
      env.worker = worker.get();
      env.transportMaker = maker.get();
      env.cache = &cache;
      env.wallMs = [] { return uint64_t{1700000000000}; };
      env.tickMs = [] { return uint64_t{5000}; };
      env.networkType = [](int* type) {
        *type = 2;
        return true;
      };
      env.reportDomain = "report.example.test";
      env.queryDns = [this](const std::string& domain, ReportServiceHost::DnsCallback callback) {
        dnsDomains.push_back(domain);
        dnsAnswer = std::move(callback);
        return std::unique_ptr<commons::DnsQueryHandle>();
      };
      env.defaultServers = {"127.0.0.1"};
      env.serverPort = server.port();
      host = std::make_unique<ReportServiceHost>(env);
    });
    ASSERT_TRUE(notifier.waitUntil([&] { return maker->ups == ups + 1; }));
  }

  int linkUps() {
    auto lock = notifier.lock();
    return maker->ups;
  }
  int received() {
    auto lock = notifier.lock();
    return maker->messages;
  }

  int32_t send(const std::string& payload) {
    int32_t result = 0;
    worker.run([&] {
      result = host->service()->SendReport(reinterpret_cast<const uint8_t*>(payload.data()),
                                           static_cast<uint32_t>(payload.size()), 10,
                                           kReportKindEvent, 5, nullptr);
    });
    return result;
  }

  ReportService::Counters counters() {
    ReportService::Counters out;
    worker.run([&] { out = host->service()->counters(); });
    return out;
  }

  testing::ReportServer server;
  testing::TestWorker worker;
  testing::Notifier notifier;
  MemoryCache cache;  // worker
  std::vector<std::string> dnsDomains;
  ReportServiceHost::DnsCallback dnsAnswer;
  std::unique_ptr<commons::LinkFactory> factory;
  std::unique_ptr<testing::LoopbackTransportMaker> maker;
  std::unique_ptr<ReportServiceHost> host;
};

TEST_F(ReportServiceHostTest, AcknowledgedReportLeavesThePendingList) {
  startHost();
  ASSERT_EQ(send("event-1"), kReportSent);
  ASSERT_TRUE(notifier.waitUntil([&] { return maker->messages == 1; }));
  const ReportService::Counters after = counters();
  EXPECT_EQ(after.pending, 0u);
  EXPECT_EQ(after.rxBytes, 48u);
  ASSERT_EQ(server.packets().size(), 1u);
  EXPECT_EQ(server.packets()[0].sequence, 1u);
  EXPECT_EQ(server.packets()[0].flags, 21);
  EXPECT_EQ(server.packets()[0].payload, "event-1");
  uint32_t stats[4] = {0, 0, 0, 0};
  worker.run([&] { EXPECT_TRUE(host->service()->GetPacketStats(kReportKindEvent, stats)); });
  EXPECT_EQ(stats[0], 1u);
  EXPECT_EQ(stats[1], 1u);
}

TEST_F(ReportServiceHostTest, UnacknowledgedReportsSurviveARestartAndAreResentFromTheCache) {
  startHost();
  server.setMode(testing::ReportServer::kSilent);
  for (const char* payload : {"event-a", "event-b", "event-c"}) ASSERT_EQ(send(payload), 0);
  ASSERT_TRUE(server.waitUntil([&] { return server.packets().size() == 3; }));
  server.stop();
  EXPECT_EQ(counters().pending, 3u);
  worker.run([&] { host.reset(); });
  worker.run([&] {
    ASSERT_EQ(cache.records.size(), 3u);
    for (const auto& entry : cache.records) {
      EXPECT_EQ(entry.second.sendTime, 1700000000000u);
      EXPECT_EQ(entry.second.priority, 10);
    }
  });

  server.setMode(testing::ReportServer::kAck);
  ASSERT_TRUE(server.start(server.port()));
  startHost();
  const int before = received();
  // The first report of the new run starts a cache round: the three cached
  // reports go out under new sequence numbers with it.
  ASSERT_EQ(send("event-d"), kReportSent);
  ASSERT_TRUE(notifier.waitUntil([&] { return maker->messages == before + 4; }));
  const ReportService::Counters after = counters();
  EXPECT_EQ(after.pending, 0u);
  EXPECT_EQ(after.cacheResends, 0u);
  worker.run([&] { EXPECT_TRUE(cache.records.empty()); });
  std::vector<std::string> payloads;
  const auto packets = server.packets();  // the first three came before the restart
  ASSERT_EQ(packets.size(), 7u);
  for (size_t i = 3; i < packets.size(); ++i) payloads.push_back(packets[i].payload);
  std::sort(payloads.begin(), payloads.end());
  EXPECT_EQ(payloads, (std::vector<std::string>{"event-a", "event-b", "event-c", "event-d"}));
}

TEST_F(ReportServiceHostTest, ReportDomainAddressesJoinTheLinksWithTheirPriority) {
  startHost();
  worker.run([&] {
    ASSERT_EQ(dnsDomains, std::vector<std::string>{"report.example.test"});
    EXPECT_EQ(host->dnsElapsed(), -1);
    dnsAnswer(0, {"127.0.0.1", "10.9.9.9"});
    EXPECT_EQ(host->dnsElapsed(), 0);
    ASSERT_EQ(host->links()->links().size(), 2u);
    for (const auto& link : host->links()->links()) EXPECT_EQ(link->priority(), 2);
    host->onNetworkChanged();
    EXPECT_EQ(host->links()->links().size(), 1u);
    EXPECT_EQ(host->links()->links().front()->priority(), 1);
    EXPECT_EQ(dnsDomains.size(), 2u);
  });
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
