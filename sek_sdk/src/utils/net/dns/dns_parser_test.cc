#include "sek_sdk/src/utils/net/dns/dns_parser.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/dns/dns_query.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_workers.h"

namespace qovix {
namespace commons {
namespace {

// What the fake queries were asked; one per test at a time.
struct FakeQueries {
  bool startResult = true;
  pthread_t cancelThread = 0;
  std::vector<uint32_t> started;
  std::vector<std::pair<uint32_t, bool>> cancels;
  std::map<uint32_t, DnsQuery*> live;
  // Run inside start(), before it returns.
  std::function<void(uint32_t id)> duringStart;
};
FakeQueries* g_fake = nullptr;

// Records what the parser does with its query objects; the test answers.
class FakeQuery : public DnsQuery {
 public:
  FakeQuery(std::shared_ptr<DnsParser> parser, uint32_t id) : DnsQuery(std::move(parser), id) {}
  ~FakeQuery() override { g_fake->live.erase(id()); }
  bool start(NetworkEngine*, const std::string&, const std::vector<std::string>&, int, int, int,
             int) override {
    g_fake->started.push_back(id());
    if (g_fake->duringStart) g_fake->duringStart(id());
    if (g_fake->startResult) g_fake->live[id()] = this;
    return g_fake->startResult;
  }
  void cancel(bool detach) override {
    g_fake->cancels.emplace_back(id(), detach);
    g_fake->cancelThread = pthread_self();
  }

  static DnsQuery* make(std::shared_ptr<DnsParser> parser, uint32_t id) {
    return new FakeQuery(std::move(parser), id);
  }
};

// Address records as the resolver hands them over.
class Answers {
 public:
  Answers& v4(const char* text) {
    sockaddr_in* sa = reinterpret_cast<sockaddr_in*>(push(AF_INET, sizeof(sockaddr_in)));
    sa->sin_family = AF_INET;
    inet_pton(AF_INET, text, &sa->sin_addr);
    return *this;
  }
  Answers& v6(const char* text, uint32_t scope = 0) {
    sockaddr_in6* sa = reinterpret_cast<sockaddr_in6*>(push(AF_INET6, sizeof(sockaddr_in6)));
    sa->sin6_family = AF_INET6;
    sa->sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &sa->sin6_addr);
    return *this;
  }
  Answers& other() {
    push(AF_UNIX, sizeof(sockaddr_in));
    return *this;
  }
  const addrinfo* head() {
    for (size_t i = 0; i + 1 < list_.size(); ++i) list_[i]->info.ai_next = &list_[i + 1]->info;
    return list_.empty() ? nullptr : &list_.front()->info;
  }

 private:
  struct Record {
    addrinfo info{};
    sockaddr_storage address{};
  };
  sockaddr* push(int family, socklen_t length) {
    list_.push_back(std::make_unique<Record>());
    Record* r = list_.back().get();
    r->info.ai_family = family;
    r->info.ai_addr = reinterpret_cast<sockaddr*>(&r->address);
    r->info.ai_addrlen = length;
    return r->info.ai_addr;
  }
  std::vector<std::unique_ptr<Record>> list_;
};

struct Result {
  int calls = 0;
  int error = -1;
  std::vector<std::string> addresses;
  DnsParser::Callback callback() {
    return [this](int e, const std::vector<std::string>& a) {
      calls++;
      error = e;
      addresses = a;
    };
  }
};

class DnsParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = &fake_;
    parser_ = DnsParser::create(nullptr);
    parser_->setQueryFactory(&FakeQuery::make);
  }
  void TearDown() override {
    parser_->clear();
    // Queries that never reported back end as the resolver would end them.
    auto live = fake_.live;
    for (auto& q : live) delete q.second;
    parser_.reset();
    g_fake = nullptr;
  }
  uint32_t ask(Result* result) {
    return parser_->query(result->callback(), nullptr, "ap.example", {"127.0.0.1"}, AF_INET,
                          SOCK_STREAM, IPPROTO_TCP, 0);
  }
  // What the query object does when its request ends.
  void report(uint32_t id, int error, const addrinfo* answers) {
    parser_->onResolved(id, error, answers);
    auto it = fake_.live.find(id);
    if (it != fake_.live.end()) delete it->second;
  }

  FakeQueries fake_;
  std::shared_ptr<DnsParser> parser_;
};

TEST_F(DnsParserTest, IdsStartAtOneAndAreReusedOnceFree) {
  Result a, b, c;
  EXPECT_EQ(ask(&a), 1u);
  EXPECT_EQ(ask(&b), 2u);
  report(1, 0, nullptr);
  report(2, 0, nullptr);
  EXPECT_EQ(ask(&c), 1u);
}

TEST(DnsQueryIdTest, WrapsToSmallestFreeId) {
  std::map<uint32_t, int> in_use;
  EXPECT_EQ(chooseDnsQueryId(in_use), 1u);
  in_use = {{1, 0}, {2, 0}, {UINT32_MAX, 0}};
  EXPECT_EQ(chooseDnsQueryId(in_use), 3u);
  in_use = {{2, 0}, {UINT32_MAX, 0}};
  EXPECT_EQ(chooseDnsQueryId(in_use), 1u);
  in_use = {{7, 0}};
  EXPECT_EQ(chooseDnsQueryId(in_use), 8u);
}

TEST_F(DnsParserTest, AnswersBecomeAddressTexts) {
  Result r;
  uint32_t id = ask(&r);
  Answers answers;
  // The link-local answer's text carries its zone ("fe80::1%3" or with the
  // interface's name).
  answers.v4("0.0.0.0").v4("10.1.2.3").other().v6("fe80::1", 3).v4("10.1.2.3").v6("2001:db8::7");
  testing::LogCapture capture;
  report(id, 0, answers.head());
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.error, 0);
  // Answer order, duplicates kept, zone dropped, unusable ones skipped.
  EXPECT_EQ(r.addresses,
            (std::vector<std::string>{"10.1.2.3", "fe80::1", "10.1.2.3", "2001:db8::7"}));
  EXPECT_FALSE(parser_->isPending(id));
  std::string log = capture.text();
  EXPECT_NE(log.find("[dns] parsed ip 10.******.3"), std::string::npos) << log;
  EXPECT_EQ(log.find("10.1.2.3"), std::string::npos) << log;
}

TEST_F(DnsParserTest, ErrorsAndEmptyAnswers) {
  Result failed, empty;
  uint32_t a = ask(&failed);
  uint32_t b = ask(&empty);
  Answers answers;
  answers.v4("10.1.2.3");
  report(a, -4, answers.head());
  EXPECT_EQ(failed.calls, 1);
  EXPECT_EQ(failed.error, -4);
  EXPECT_TRUE(failed.addresses.empty());
  Answers zero;
  zero.v4("0.0.0.0");
  report(b, 0, zero.head());
  EXPECT_EQ(empty.calls, 1);
  EXPECT_EQ(empty.error, 0);
  EXPECT_TRUE(empty.addresses.empty());
  // A report for an id that is not pending changes nothing.
  parser_->onResolved(99, 0, nullptr);
  EXPECT_EQ(parser_->pendingCount(), 0u);
}

TEST_F(DnsParserTest, CancelledQueryNeverCallsBackAndEndsWhenReported) {
  Result r;
  uint32_t id;
  {
    id = ask(&r);
    DnsQueryHandle handle(parser_, id);
  }
  ASSERT_EQ(fake_.cancels.size(), 1u);
  EXPECT_EQ(fake_.cancels[0], std::make_pair(id, false));
  // Kept until the cancelled request reports back.
  EXPECT_TRUE(parser_->isPending(id));
  Answers answers;
  answers.v4("10.1.2.3");
  report(id, 0, answers.head());
  EXPECT_EQ(r.calls, 0);
  EXPECT_FALSE(parser_->isPending(id));
}

TEST_F(DnsParserTest, NoQueryWithoutConstructorOrWhenStartFails) {
  Result r;
  auto bare = DnsParser::create(nullptr);
  EXPECT_EQ(bare->query(r.callback(), nullptr, "x", {}, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0), 0u);

  fake_.startResult = false;
  EXPECT_EQ(ask(&r), 0u);
  // The failed query's entry and object are gone: its id is free again.
  EXPECT_EQ(parser_->pendingCount(), 0u);
  EXPECT_TRUE(fake_.live.empty());
  fake_.startResult = true;
  EXPECT_EQ(ask(&r), 1u);
  EXPECT_EQ(r.calls, 0);
}

TEST_F(DnsParserTest, ClearDetachesEveryQuery) {
  Result a, b;
  uint32_t ia = ask(&a);
  uint32_t ib = ask(&b);
  parser_->clear();
  EXPECT_EQ(parser_->pendingCount(), 0u);
  EXPECT_EQ(fake_.cancels, (std::vector<std::pair<uint32_t, bool>>{{ia, true}, {ib, true}}));
  report(ia, 0, nullptr);
  EXPECT_EQ(a.calls + b.calls, 0);
}

TEST_F(DnsParserTest, ClearRunsOnTheMajorWorker) {
  initUtilities();
  {
    auto parser = DnsParser::create();
    parser->setQueryFactory(&FakeQuery::make);
    Result r;
    uint32_t id = parser->query(r.callback(), nullptr, "ap.example", {"127.0.0.1"}, AF_INET,
                                SOCK_STREAM, IPPROTO_TCP, 0);
    ASSERT_NE(id, 0u);
    parser->clear();
    ASSERT_EQ(fake_.cancels.size(), 1u);
    EXPECT_TRUE(pthread_equal(fake_.cancelThread,
                              utilitiesContext()->threadPool->majorWorker()->threadHandle()));
    // The detached query ends as the resolver would end it.
    delete fake_.live[id];
  }
  uninitUtilities();
}

// A callback running on one thread while another cancels the lookup: the
// cancel returns only once the callback has finished.
TEST_F(DnsParserTest, CancelWaitsForACallbackRunningElsewhere) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  uint32_t id = parser_->query(
      [&](int, const std::vector<std::string>&) {
        entered.set_value();
        released.wait();
        finished = true;
      },
      nullptr, "ap.example", {"127.0.0.1"}, AF_INET, SOCK_STREAM, IPPROTO_TCP, 0);
  ASSERT_NE(id, 0u);
  std::thread resolver([&] { report(id, 0, nullptr); });
  entered.get_future().wait();
  auto cancel = std::async(std::launch::async, [&] {
    parser_->cancelQuery(id);
    return finished.load();
  });
  EXPECT_EQ(cancel.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(cancel.get());
  resolver.join();
}

// A cancel or a clear() that arrives while the query object is still
// starting reaches it: the lookup is cancelled (detached by the clear), and
// the callback is never called.
TEST_F(DnsParserTest, CancelWhileTheLookupStartsCancelsIt) {
  struct Case {
    const char* name;
    bool clear;
  };
  for (const Case& c : {Case{"cancelQuery", false}, Case{"clear", true}}) {
    SCOPED_TRACE(c.name);
    fake_.cancels.clear();
    fake_.duringStart = [&](uint32_t id) {
      if (c.clear) {
        parser_->clear();
      } else {
        parser_->cancelQuery(id);
      }
    };
    Result r;
    uint32_t id = ask(&r);
    fake_.duringStart = nullptr;
    ASSERT_NE(id, 0u);
    EXPECT_EQ(fake_.cancels, (std::vector<std::pair<uint32_t, bool>>{{id, c.clear}}));
    Answers answers;
    answers.v4("10.1.2.3");
    report(id, 0, answers.head());
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(parser_->pendingCount(), 0u);
  }
}

// A lookup's callback runs on worker A (the worker whose engine resolved it)
// and makes a synchronous call to worker B, the parser's major worker, with
// or without a time-out, while B cancels the lookup or clears the parser.
class DnsParserCycleTest : public DnsParserTest {
 protected:
  struct Case {
    const char* name;
    bool clear;
    int timeout;
  };
  static constexpr Case kCases[] = {
      {"cancelQuery", false, -1},
      {"cancelQuery, time-out", false, 60000},
      {"clear", true, -1},
      {"clear, time-out", true, 60000},
  };

  void SetUp() override {
    DnsParserTest::SetUp();
    parser_ = DnsParser::create(b_);
    parser_->setQueryFactory(&FakeQuery::make);
  }
  void TearDown() override {
    DnsParserTest::TearDown();
    a_->stop();
    b_->stop();
  }
  uint32_t ask(DnsParser::Callback callback) {
    return parser_->query(std::move(callback), nullptr, "ap.example", {"127.0.0.1"}, AF_INET,
                          SOCK_STREAM, IPPROTO_TCP, 0);
  }
  // The lookup reports back on A.
  void answerOnA(uint32_t id) {
    a_->asyncCall(QOVIX_FROM_HERE, [this, id] { report(id, 0, nullptr); });
  }
  void cancel(const Case& c, uint32_t id) {
    if (c.clear) {
      parser_->clear();
    } else {
      parser_->cancelQuery(id);
    }
  }

  std::shared_ptr<BaseWorker> a_ = qovix::testing::makeTestWorker("DnsA");
  std::shared_ptr<BaseWorker> b_ = qovix::testing::makeTestWorker("DnsB");
};
constexpr DnsParserCycleTest::Case DnsParserCycleTest::kCases[];

// B serves the callback's call while it waits for the callback to end, and
// returns only after it has.
TEST_F(DnsParserCycleTest, CancelServesTheCallbackItWaitsFor) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OneShotEvent inside, cancelling, cancelled;
    std::atomic<int> call_result{0};
    std::atomic<bool> callback_ended{false};
    bool ended_before_cancel_returned = false;
    uint32_t id = ask([&](int, const std::vector<std::string>&) {
      inside.set();
      qovix::testing::waitOrAbort(&cancelling, "the cancel task");
      call_result = b_->syncCall(
                          QOVIX_FROM_HERE, [] { return 42; }, c.timeout)
                        .value;
      callback_ended = true;
    });
    ASSERT_NE(id, 0u);
    answerOnA(id);
    qovix::testing::waitOrAbort(&inside, "the callback");
    b_->asyncCall(QOVIX_FROM_HERE, [&] {
      cancelling.set();
      cancel(c, id);
      ended_before_cancel_returned = callback_ended.load();
      cancelled.set();
    });
    qovix::testing::waitOrAbort(&cancelled, "the cancel");
    EXPECT_EQ(call_result.load(), 42);
    EXPECT_TRUE(ended_before_cancel_returned);
    a_->flushTasks(QOVIX_FROM_HERE);
  }
}

// The callback cancels its own lookup, or clears the parser, through a
// synchronous call to B: B must not wait for the callback that waits for it.
TEST_F(DnsParserCycleTest, CallbackCancelsThroughASyncCall) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    OneShotEvent done;
    std::atomic<int> call_result{0};
    uint32_t id = 0;
    id = ask([&](int, const std::vector<std::string>&) {
      call_result = b_->syncCall(
                          QOVIX_FROM_HERE,
                          [&] {
                            cancel(c, id);
                            return 7;
                          },
                          c.timeout)
                        .value;
      done.set();
    });
    ASSERT_NE(id, 0u);
    answerOnA(id);
    qovix::testing::waitOrAbort(&done, "the callback's cancel");
    EXPECT_EQ(call_result.load(), 7);
    a_->flushTasks(QOVIX_FROM_HERE);
  }
}

}  // namespace
}  // namespace commons
}  // namespace qovix
