#include "sek_sdk/src/facilities/pravik/report_service.h"

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/report_packet.h"
#include "sek_sdk/src/facilities/pravik/report_service_test_support.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

TEST_F(ReportServiceTest, SilentServerResendsFromFourSecondsThenCaches) {
  ASSERT_EQ(send("event-one"), kReportSent);
  ASSERT_EQ(links.packets.size(), 1u);
  EXPECT_EQ(links.packets[0].sequence, 1u);
  EXPECT_EQ(links.packets[0].flags, 21);
  EXPECT_EQ(links.packets[0].word4, 0xA1u);
  EXPECT_EQ(links.packets[0].word5, 0xB2u);
  EXPECT_EQ(periods[ReportService::kRetryTimer], 5000u);
  EXPECT_EQ(periods[ReportService::kCacheTimer], 10000u);

  for (int i = 1; i <= 5; ++i) {
    retryTick();
    ASSERT_EQ(links.packets.size(), static_cast<size_t>(1 + i)) << "tick " << i;
    EXPECT_EQ(links.packets.back().sequence, 1u);
    EXPECT_EQ(links.packets.back().flags, 21);
    EXPECT_TRUE(cache.records.empty());
  }
  retryTick();  // retries used up: into the cache, nothing sent
  EXPECT_EQ(links.packets.size(), 6u);
  EXPECT_EQ(service->counters().pending, 0u);
  EXPECT_EQ(timers.count(ReportService::kRetryTimer), 0u);
  ASSERT_EQ(cache.records.size(), 1u);
  const ReportCacheRecord& cached = cache.records.begin()->second;
  EXPECT_EQ(cached.payload, "event-one");
  EXPECT_EQ(cached.sendTime, 1700000000000ULL);  // wall clock of the first send
  EXPECT_EQ(cached.word4, 0xA1u);

  // A cache round resends it under a new number; its acknowledgement empties
  // the cache without copying it.
  service->onCacheTimer();
  ASSERT_EQ(links.packets.size(), 7u);
  const uint32_t resent = links.packets.back().sequence;
  EXPECT_EQ(resent, 2u);
  EXPECT_EQ(links.packets.back().payload, "event-one");
  const int copies = cache.copies;
  ack(resent);
  EXPECT_TRUE(cache.records.empty());
  EXPECT_EQ(cache.copies, copies);
  service->onCacheTimer();
  EXPECT_EQ(timers.count(ReportService::kCacheTimer), 0u);
}

TEST_F(ReportServiceTest, AckBeforeFirstResendEndsRetries) {
  send("a");
  send("b");
  ack(1);
  EXPECT_EQ(service->counters().pending, 1u);
  EXPECT_EQ(service->counters().rxBytes, 48u);
  ASSERT_EQ(links.acks.size(), 1u);
  EXPECT_EQ(links.acks[0].second, 1u);
  ack(2);
  EXPECT_EQ(timers.count(ReportService::kRetryTimer), 1u);
  retryTick();
  EXPECT_EQ(links.packets.size(), 2u);  // nothing resent
  EXPECT_EQ(timers.count(ReportService::kRetryTimer), 0u);
}

TEST_F(ReportServiceTest, SendResults) {
  EXPECT_EQ(service->SendReport(nullptr, 3, 0, 1, 5, nullptr), kReportEmptyPayload);
  EXPECT_EQ(send(""), kReportEmptyPayload);
  links.connected = false;
  EXPECT_EQ(send("down"), kReportNotSent);
  EXPECT_EQ(service->counters().pending, 1u);  // kept for retry all the same
  has_monitor = false;
  EXPECT_EQ(send("x"), kReportNoNetworkMonitor);
  EXPECT_EQ(links.packets.size(), 1u);
}

TEST_F(ReportServiceTest, ModesSelectVersion) {
  struct Case {
    uint32_t mode;
    uint8_t version;
  } cases[] = {{0, 4}, {1, 6}, {2, 6}, {3, 6}};  // 3 is ignored: stays 2
  for (const Case& c : cases) {
    service->SetReportMode(c.mode);
    links.mode2 = c.mode >= 2;
    send("payload", 0, 0);
    EXPECT_EQ(links.packets.back().version, c.version) << c.mode;
    EXPECT_EQ(links.packets.back().payload, "payload") << c.mode;
    EXPECT_EQ(links.packets.back().flags, 0) << c.mode;
  }
}

TEST_F(ReportServiceTest, DestructionKeepsPendingReportsInCache) {
  send("one");
  send("two", 0, 5, kReportKindCounter);
  send("once", 0, 0);  // not retried, not kept
  service.reset();
  ASSERT_EQ(cache.records.size(), 2u);
  std::set<std::string> payloads;
  for (const auto& entry : cache.records) payloads.insert(entry.second.payload);
  EXPECT_EQ(payloads, (std::set<std::string>{"one", "two"}));

  // The next start resends them in one cache round and acks clear them.
  make(0);
  send("fresh", 0, 0);
  std::vector<uint32_t> resent;
  for (const SentPacket& p : links.packets) {
    if (p.payload == "one" || p.payload == "two") resent.push_back(p.sequence);
  }
  ASSERT_EQ(resent.size(), 4u);  // twice before the restart, twice now
  ack(resent[2]);
  ack(resent[3]);
  EXPECT_TRUE(cache.records.empty());
}

TEST_F(ReportServiceTest, EdgeTable) {
  struct Case {
    const char* name;
    std::function<void(ReportServiceTest*)> run;
  };
  const Case cases[] = {
      {"401st report goes to the cache and its ack removes it",
       [](ReportServiceTest* t) {
         for (int i = 0; i < 400; ++i) t->send("p" + std::to_string(i));
         ASSERT_EQ(t->service->counters().pending, 400u);
         t->send("overflow");
         EXPECT_EQ(t->service->counters().pending, 400u);
         EXPECT_EQ(t->links.packets.back().flags, 21);
         ASSERT_EQ(t->cache.records.size(), 1u);
         t->ack(t->links.packets.back().sequence);
         EXPECT_TRUE(t->cache.records.empty());
       }},
      {"2G sends once, caches, and skips cache rounds",
       [](ReportServiceTest* t) {
         t->network = kReportNetwork2G;
         t->send("slow");
         EXPECT_EQ(t->links.packets.size(), 1u);
         EXPECT_EQ(t->service->counters().pending, 0u);
         EXPECT_EQ(t->cache.records.size(), 1u);
         t->tick += ReportService::kCachePeriodMs;
         t->service->onCacheTimer();
         EXPECT_EQ(t->links.packets.size(), 1u);
         t->network = 5;
         t->tick += ReportService::kCachePeriodMs;
         t->service->onCacheTimer();
         EXPECT_EQ(t->links.packets.size(), 2u);
       }},
      {"full cache drops its oldest record, counted",
       [](ReportServiceTest* t) {
         for (size_t i = 0; i < kMaxCachedReports; ++i) {
           t->cache.put(record("r" + std::to_string(i), t->wall - 1000 + (i == 77 ? 0 : 1)));
         }
         t->cache.put(record("r77", t->wall - 5000));  // the oldest
         t->network = kReportNetwork2G;
         t->send("newest");
         EXPECT_EQ(t->cache.records.size(), kMaxCachedReports);
         EXPECT_EQ(t->cache.records.count(static_cast<int64_t>(ReportCacheRecord::keyOf("r77"))),
                   0u);
         EXPECT_EQ(t->cache.records.count(static_cast<int64_t>(ReportCacheRecord::keyOf("newest"))),
                   1u);
         EXPECT_EQ(t->service->counters().cacheDropped, 1u);
       }},
      {"clock set back a day keeps and resends the record",
       [](ReportServiceTest* t) {
         t->cache.put(record("future", t->wall + 86400000ULL));
         t->service->onCacheTimer();
         ASSERT_EQ(t->links.packets.size(), 1u);
         EXPECT_EQ(t->links.packets[0].payload, "future");
         EXPECT_EQ(t->cache.records.size(), 1u);
       }},
      {"seven days is the limit, priority 20 the highest",
       [](ReportServiceTest* t) {
         t->cache.put(record("week", t->wall - 604800000ULL));
         t->cache.put(record("stale", t->wall - 604800001ULL));
         t->cache.put(record("low", t->wall, 21));
         t->cache.put(record("ok20", t->wall, 20));
         t->service->onCacheTimer();
         std::set<std::string> sent;
         for (const SentPacket& p : t->links.packets) sent.insert(p.payload);
         EXPECT_EQ(sent, (std::set<std::string>{"week", "ok20"}));
         EXPECT_EQ(t->cache.records.size(), 2u);
       }},
      {"acks of resends count while the sequence is below 110",
       [](ReportServiceTest* t) {
         t->cache.put(record("early", t->wall));
         t->service->onCacheTimer();
         const uint32_t first = t->links.packets.back().sequence;
         t->tick += ReportService::kCachePeriodMs;
         t->service->onCacheTimer();  // prunes before resending again
         ASSERT_EQ(t->links.packets.size(), 2u);
         t->ack(first);
         EXPECT_TRUE(t->cache.records.empty());
       }},
      {"acks of resends count across the 32-bit wrap",
       [](ReportServiceTest* t) {
         t->make(0xFFFFFFF0u);
         t->cache.put(record("wrap", t->wall));
         t->service->onCacheTimer();
         const uint32_t first = t->links.packets.back().sequence;
         for (int i = 0; i < 30; ++i) t->send("n" + std::to_string(i), 0, 0);
         ASSERT_LT(t->service->counters().sequence, 100u);
         t->tick += ReportService::kCachePeriodMs;
         t->service->onCacheTimer();
         t->ack(first);
         EXPECT_EQ(t->cache.records.count(static_cast<int64_t>(ReportCacheRecord::keyOf("wrap"))),
                   0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service.reset();
    links = FakeLinks();
    cache = FakeCache();
    timers.clear();
    network = 2;
    make(0);
    c.run(this);
  }
}

// A report cached as it is sent has a copy waiting for its acknowledgement:
// a cache round gives that copy the retry wait before sending another, so the
// server does not get the report twice while the first copy is on its way.
TEST_F(ReportServiceTest, CacheRoundsLeaveACopyInFlightAlone) {
  auto copies_of = [this](const std::string& payload) {
    size_t n = 0;
    for (const SentPacket& p : links.packets) n += p.payload == payload ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 400; ++i) send("p" + std::to_string(i));
  service->onCacheTimer();  // nothing cached: the cache timer stops
  ASSERT_EQ(timers.count(ReportService::kCacheTimer), 0u);

  // Cached at once, with the cache timer off: the round this send starts
  // comes at once.
  send("overflow");
  EXPECT_EQ(copies_of("overflow"), 1u);
  const uint32_t first = links.packets.back().sequence;
  ASSERT_EQ(timers.count(ReportService::kCacheTimer), 1u);

  // A round firing soon after, whatever the timer's phase.
  tick += 1000;
  wall += 1000;
  service->onCacheTimer();
  EXPECT_EQ(copies_of("overflow"), 1u);

  // Still unacknowledged past the wait: one more copy.
  tick += ReportService::kCachePeriodMs;
  wall += ReportService::kCachePeriodMs;
  service->onCacheTimer();
  EXPECT_EQ(copies_of("overflow"), 2u);

  // The first copy's late acknowledgement still removes the record.
  ack(first);
  EXPECT_TRUE(cache.records.empty());
  tick += ReportService::kCachePeriodMs;
  service->onCacheTimer();
  EXPECT_EQ(copies_of("overflow"), 2u);

  // Records without a copy in flight go in the same round as one with.
  cache.put(record("older", wall));
  send("second-overflow");
  tick += 1000;
  service->onCacheTimer();
  EXPECT_EQ(copies_of("second-overflow"), 1u);
  EXPECT_GE(copies_of("older"), 1u);
}

TEST_F(ReportServiceTest, StatsAreLoggedEveryThirtySecondsOfRetriesAndAtTheEnd) {
  testing::LogCapture log;
  send("long-lived", 10, 100);
  for (int i = 0; i < 8; ++i) retryTick();  // 40 s of retries: a line at 5 s and at 40 s
  ASSERT_EQ(timers.count(ReportService::kRetryTimer), 1u);
  service.reset();
  EXPECT_EQ(log.count("[RS]: **report stats: seq: 1, report list size 1, tx/rx: "), 3)
      << log.text();
  EXPECT_EQ(log.count(", cache size: 0"), 3);
}

TEST_F(ReportServiceTest, CacheRoundsResendTenEachFromTheSmallestKey) {
  for (int i = 0; i < 25; ++i) cache.put(record("c" + std::to_string(i), wall));
  std::vector<size_t> per_round;
  while (!cache.records.empty() && per_round.size() < 5) {
    const size_t before = links.packets.size();
    service->onCacheTimer();
    per_round.push_back(links.packets.size() - before);
    int64_t previous = INT64_MIN;
    for (size_t i = before; i < links.packets.size(); ++i) {
      const auto key = static_cast<int64_t>(links.packets[i].key);
      EXPECT_GT(key, previous);
      EXPECT_EQ(key, cache.records.begin()->first);  // smallest left
      previous = key;
      ack(links.packets[i].sequence);
    }
  }
  EXPECT_EQ(per_round, (std::vector<size_t>{10, 10, 5}));
}

TEST_F(ReportServiceTest, MalformedAcknowledgementsAreDropped) {
  send("kept");
  const std::string cases[] = {
      std::string(), std::string("\x14\x00\x04\x01\x01\x00\x00", 7),  // shorter than the header
      std::string("\x13\x00\x04\x01\x01\x00\x00\x00", 8) + std::string(11, '\0'),  // length 19
      std::string("\x40\x00\x04\x01\x01\x00\x00\x00", 8) + std::string(12, '\0'),  // past end
  };
  for (const std::string& datagram : cases) {
    EXPECT_EQ(service->OnResponse("r", reinterpret_cast<const uint8_t*>(datagram.data()),
                                  datagram.size()),
              0u);
  }
  EXPECT_EQ(service->counters().pending, 1u);
  EXPECT_TRUE(links.acks.empty());
}

TEST_F(ReportServiceTest, PendingCallbackRunsOnceWhenReplacedFiredOrFlushed) {
  std::vector<int> ran;
  service->SetPendingCallback([&](ReportService*) { ran.push_back(1); }, 5000);
  EXPECT_EQ(periods[ReportService::kCallbackTimer], 5000u);
  service->SetPendingCallback([&](ReportService*) { ran.push_back(2); }, 3000);
  EXPECT_EQ(ran, std::vector<int>{1});
  service->onPendingCallbackTimer();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(timers.count(ReportService::kCallbackTimer), 0u);
  service->onPendingCallbackTimer();  // nothing stored any more
  EXPECT_EQ(ran.size(), 2u);

  service->SetPendingCallback([&](ReportService*) { ran.push_back(3); }, 5000);
  service->RunPendingCallback();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(links.resets, 1);
  service->SetPendingCallback([&](ReportService*) { ran.push_back(4); }, 5000);
  service.reset();  // destruction runs what is stored
  EXPECT_EQ(ran.back(), 4);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
