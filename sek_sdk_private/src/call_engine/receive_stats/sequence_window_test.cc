#include "sek_sdk_private/src/call_engine/receive_stats/sequence_window.h"

#include <set>
#include <string>

#include "gtest/gtest.h"
#include "testing/runtime/fake_clock.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

using Seqs = std::set<uint16_t>;

TEST(SequenceWindowTest, GapsOfOneToFortyEightAreRequested) {
  struct Case {
    const char* name;
    uint16_t last;
    uint16_t seq;
    Seqs missing;
    const char* logLine;  // null: no line
  };
  const Case cases[] = {
      {"10 to 14", 10, 14, {11, 12, 13}, "[ch5] packet loss detected, last received 10, now 14"},
      {"across the wrap", 65534, 2, {65535, 0, 1}, "packet loss detected, last received 65534"},
      {"48 skipped", 10, 59, {}, "packet loss detected"},
      {"49 skipped", 10, 60, {}, "[ch5] packet out of order, last received 10, now 60"},
      {"backwards", 14, 12, {}, "packet out of order, last received 14, now 12"},
      {"65535 then 0", 65535, 0, {}, nullptr},
      {"in order", 7, 8, {}, nullptr},
  };
  for (const Case& c : cases) {
    testing::LogCapture log;
    testing::FakeClock clock;
    SequenceWindow window(10000, clock.source());
    Seqs missing;
    EXPECT_FALSE(window.detectLoss(c.last, 5, missing)) << c.name;  // the first only records
    const bool found = window.detectLoss(c.seq, 5, missing);
    Seqs expected = c.missing;
    if (std::string(c.name) == "48 skipped") {
      for (uint16_t seq = 11; seq < 59; ++seq) expected.insert(seq);
    }
    EXPECT_EQ(missing, expected) << c.name;
    EXPECT_EQ(found, !expected.empty()) << c.name;
    EXPECT_EQ(window.lastSeq(), c.seq) << c.name;
    if (c.logLine != nullptr) {
      EXPECT_EQ(log.count(c.logLine), 1) << c.name << "\n" << log.text();
    } else {
      EXPECT_EQ(log.count("[ch5]"), 0) << c.name;
    }
  }
}

TEST(SequenceWindowTest, ReceivedNumbersAreSkippedAndEachIsRequestedOncePerEntry) {
  testing::FakeClock clock;
  SequenceWindow window(60000, clock.source());
  EXPECT_EQ(window.checkPacket(12, clock.now), 0);
  Seqs missing;
  window.detectLoss(10, 1, missing);
  EXPECT_TRUE(window.detectLoss(14, 1, missing));
  EXPECT_EQ(missing, (Seqs{11, 13}));

  // The same gap again: the entries live, nothing new.
  missing.clear();
  window.detectLoss(10, 1, missing);
  EXPECT_FALSE(window.detectLoss(14, 1, missing));

  // A late arrival removes its entry; house keeping the others after 10 s.
  EXPECT_EQ(window.checkFrame(11, clock.now), 0);
  EXPECT_EQ(window.requestedCount(), 1u);
  clock.advance(9999);
  window.houseKeeping(clock.now, false);
  EXPECT_EQ(window.requestedCount(), 1u);
  clock.advance(1);
  window.houseKeeping(clock.now, false);
  EXPECT_EQ(window.requestedCount(), 0u);
  window.detectLoss(10, 1, missing);
  EXPECT_TRUE(window.detectLoss(14, 1, missing));
  EXPECT_EQ(missing, (Seqs{13}));  // 11 and 12 arrived meanwhile
}

TEST(SequenceWindowTest, DuplicatesAreKnownForTheWindowAfterTheirReceiveTime) {
  testing::LogCapture log;
  testing::FakeClock clock;
  SequenceWindow window(10000, clock.source());
  const uint64_t start = clock.now;
  EXPECT_EQ(window.checkPacket(7, start), 0);
  EXPECT_EQ(window.checkPacket(7, start + 9999), 1);
  window.houseKeeping(start + 9999, false);
  EXPECT_EQ(window.checkPacket(7, start + 9999), 1);
  window.houseKeeping(start + 10000, false);
  EXPECT_EQ(window.checkPacket(7, start + 10000), 0);
  EXPECT_EQ(log.count("house keeping: 0 erased, 1 left"), 1);
  EXPECT_EQ(log.count("house keeping: 1 erased, 0 left"), 1);

  // A 0 ms window knows a number only until the next house keeping.
  SequenceWindow brief(0, clock.source());
  EXPECT_EQ(brief.checkPacket(3, start), 0);
  EXPECT_EQ(brief.checkPacket(3, start), 1);
  brief.houseKeeping(start, false);
  EXPECT_EQ(brief.checkPacket(3, start), 0);
}

TEST(SequenceWindowTest, AnOrdinaryHouseKeepingStopsAtTheFirstLiveEntry) {
  testing::FakeClock clock;
  SequenceWindow window(1000, clock.source());
  window.checkPacket(1, 5000);  // expires at 6000
  window.checkPacket(2, 2000);  // expires at 3000, but is newer in the table
  window.houseKeeping(4000, false);
  EXPECT_EQ(window.receivedCount(), 2u);
  window.houseKeeping(4000, true);
  EXPECT_EQ(window.receivedCount(), 1u);
  EXPECT_EQ(window.checkPacket(2, 4000), 0);
  EXPECT_EQ(window.checkPacket(1, 4000), 1);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
