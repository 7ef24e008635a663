#include "sek_sdk/src/utils/net/dns/dns_query.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/dns/dns_parser.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/dns_server/dns_test_server.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace commons {
namespace {

// Queries made for these tests: short time-outs, and an empty system
// configuration so that nothing but the loopback server is ever asked.
std::string g_system_config;
// Per-attempt time-out of the test queries: long enough for a loaded
// machine, short where a test waits for a silent name to time out.
int g_timeout_ms = 5000;
// Query objects alive: a started query must end its own life.
std::atomic<int> g_live_queries{0};

class CountedQuery : public DnsQuery {
 public:
  CountedQuery(std::shared_ptr<DnsParser> parser, uint32_t id) : DnsQuery(std::move(parser), id) {
    g_live_queries++;
  }
  ~CountedQuery() override { g_live_queries--; }
};

// Cancelled through its parser before its request exists, as when the cancel
// arrives while the parser is still handing the lookup over.
class CancelledAtStartQuery : public CountedQuery {
 public:
  CancelledAtStartQuery(std::shared_ptr<DnsParser> parser, uint32_t id)
      : CountedQuery(parser, id), parser_(parser) {}
  bool start(NetworkEngine* engine, const std::string& host,
             const std::vector<std::string>& dns_servers, int family, int socket_type, int protocol,
             int flags) override {
    if (std::shared_ptr<DnsParser> parser = parser_.lock()) parser->cancelQuery(id());
    return DnsQuery::start(engine, host, dns_servers, family, socket_type, protocol, flags);
  }

 private:
  std::weak_ptr<DnsParser> parser_;
};

template <typename Query = CountedQuery>
DnsQuery* makeTestQuery(std::shared_ptr<DnsParser> parser, uint32_t id) {
  auto* query = new Query(std::move(parser), id);
  DnsQueryOptions options;
  options.systemConfigPath = g_system_config;
  options.timeoutMs = g_timeout_ms;
  options.attempts = 1;
  query->setOptions(options);
  return query;
}

struct Answer {
  int error = 0;
  std::vector<std::string> addresses;
};

class DnsQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char path[] = "/tmp/qovix_resolv_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    g_system_config = path;
    g_timeout_ms = 5000;
    ASSERT_TRUE(server_.start());
    server_.addA("alpha.test", "10.1.2.3");
    server_.addA("alpha.test", "10.1.2.4");
    server_.addAaaa("alpha.test", "2001:db8::5");
    server_.setNxDomain("missing.test");
    server_.setSilent("quiet.test");
    factory_.createEngine = [] { return new NetworkEngine(false); };
    worker_ = std::make_shared<BaseWorker>(&factory_, "DnsQueryTest", 1);
    bindWorkerThread(worker_, QOVIX_FROM_HERE);
    parser_ = DnsParser::create(nullptr);
    parser_->setQueryFactory(&makeTestQuery<>);
  }
  void TearDown() override {
    EXPECT_TRUE(waitUntilAllEnded());
    parser_.reset();
    worker_->stop();
    worker_.reset();
    unlink(g_system_config.c_str());
  }

  // Starts a lookup on the worker; the future gets the callback's result
  // (it stays unready when the callback is never called).
  uint32_t start(const std::string& host, int family, std::future<Answer>* result,
                 std::vector<std::string> servers = {}) {
    if (servers.empty()) servers.push_back(server_.address());
    promises_.emplace_back();
    std::promise<Answer>* promise = &promises_.back();
    *result = promise->get_future();
    uint32_t id = 0;
    worker_->syncCall(QOVIX_FROM_HERE, [&] {
      id = parser_->query(
          [promise](int error, const std::vector<std::string>& addresses) {
            promise->set_value(Answer{error, addresses});
          },
          worker_->ioEngine(), host, servers, family, SOCK_STREAM, IPPROTO_TCP, 0);
      return 0;
    });
    return id;
  }

  Answer resolve(const std::string& host, int family) {
    std::future<Answer> result;
    EXPECT_NE(start(host, family, &result), 0u);
    EXPECT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return result.get();
  }

  // Lets the worker's loop turn until `done()` holds, for at most 4 s: less
  // than the queries' time-out, so that a query that ends by timing out
  // does not pass for one that ended when it was told to.
  template <typename Done>
  bool flushUntil(Done done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      worker_->flushTasks(QOVIX_FROM_HERE);
    return done();
  }

  // Until the lookup has reported back.
  bool waitUntilEnded(uint32_t id) {
    return flushUntil([&] { return !parser_->isPending(id); });
  }

  bool waitUntilAllEnded() {
    return flushUntil([] { return g_live_queries.load() == 0; });
  }

  testing::DnsTestServer server_;
  // Outlive every callback, so a dropped callback leaves its future unready.
  std::list<std::promise<Answer>> promises_;
  IoEngineFactory factory_;
  std::shared_ptr<BaseWorker> worker_;
  std::shared_ptr<DnsParser> parser_;
};

TEST_F(DnsQueryTest, ResolvesARecords) {
  Answer answer = resolve("alpha.test", AF_INET);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.addresses, (std::vector<std::string>{"10.1.2.3", "10.1.2.4"}));
  // Only the A question was asked.
  EXPECT_EQ(server_.questionCount("alpha.test"), 1);
}

TEST_F(DnsQueryTest, ResolvesAaaaRecords) {
  Answer answer = resolve("ALPHA.test", AF_INET6);
  EXPECT_EQ(answer.error, 0);
  EXPECT_EQ(answer.addresses, (std::vector<std::string>{"2001:db8::5"}));
}

TEST_F(DnsQueryTest, FailuresReachTheCallbackWithoutAddresses) {
  Answer missing = resolve("missing.test", AF_INET);
  EXPECT_NE(missing.error, 0);
  EXPECT_TRUE(missing.addresses.empty());
  g_timeout_ms = 100;
  Answer quiet = resolve("quiet.test", AF_INET);
  EXPECT_NE(quiet.error, 0);
  EXPECT_TRUE(quiet.addresses.empty());
  EXPECT_GE(server_.questionCount("quiet.test"), 1);
}

TEST_F(DnsQueryTest, EmptyNameServerTextsAreSkipped) {
  std::future<Answer> result;
  ASSERT_NE(start("alpha.test", AF_INET, &result, {"", server_.address(), ""}), 0u);
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(result.get().addresses.size(), 2u);
}

TEST_F(DnsQueryTest, NoNameServerNoQuery) {
  testing::LogCapture capture;
  std::future<Answer> result;
  // Empty texts only, and a system configuration without name servers.
  EXPECT_EQ(start("alpha.test", AF_INET, &result, {"", ""}), 0u);
  EXPECT_EQ(parser_->pendingCount(), 0u);
  EXPECT_NE(capture.text().find("[dns] cannot find dns server"), std::string::npos);
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

TEST_F(DnsQueryTest, AddressLiteralIsAnsweredInsideTheStart) {
  std::future<Answer> result;
  uint32_t id = start("127.0.0.1", AF_INET, &result);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  EXPECT_EQ(result.get().addresses, (std::vector<std::string>{"127.0.0.1"}));
  EXPECT_FALSE(parser_->isPending(id));
}

TEST_F(DnsQueryTest, CancelledLookupNeverCallsBack) {
  std::future<Answer> result;
  uint32_t id = start("quiet.test", AF_INET, &result);
  ASSERT_NE(id, 0u);
  // The caller drops its handle from another thread than the worker's.
  { DnsQueryHandle handle(parser_, id); }
  EXPECT_TRUE(waitUntilEnded(id));
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

TEST_F(DnsQueryTest, CancelBeforeTheRequestExistsEndsTheLookup) {
  // Unanswered, the silent name would keep the query for a minute.
  g_timeout_ms = 60000;
  parser_->setQueryFactory(&makeTestQuery<CancelledAtStartQuery>);
  std::future<Answer> result;
  uint32_t id = start("quiet.test", AF_INET, &result);
  ASSERT_NE(id, 0u);
  EXPECT_TRUE(waitUntilEnded(id));
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

TEST_F(DnsQueryTest, ClearLetsTheParserGoWhileQueriesRun) {
  std::future<Answer> result;
  ASSERT_NE(start("quiet.test", AF_INET, &result), 0u);
  std::weak_ptr<DnsParser> weak = parser_;
  parser_->clear();
  parser_.reset();
  // The detached query ends itself on the worker long before its time-out,
  // reporting nothing, and with it goes the last reference to the parser.
  EXPECT_TRUE(waitUntilAllEnded());
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
