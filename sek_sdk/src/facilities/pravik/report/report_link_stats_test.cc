#include "sek_sdk/src/facilities/pravik/report/report_link_stats.h"

#include <string>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

struct Expect {
  uint32_t sent, acks, distinctSent, distinctAcked;
};

void expectCounters(const ReportLinkCounters& c, const Expect& e) {
  EXPECT_EQ(c.packetsSent, e.sent);
  EXPECT_EQ(c.acksReceived, e.acks);
  EXPECT_EQ(c.distinctSent, e.distinctSent);
  EXPECT_EQ(c.distinctAcked, e.distinctAcked);
}

class ReportLinkStatsTest : public ::testing::Test {
 public:
  ReportLinkStatsTest()
      : stats_({[this] { return now_; }, [this](uint32_t) { timer_ = true; },
                [this] { timer_ = false; }}) {}

  ReportLinkCounters aggregate(int32_t kind) {
    ReportLinkCounters out;
    EXPECT_TRUE(stats_.getAggregate(kind, &out)) << kind;
    return out;
  }
  ReportLinkCounters of(const std::string& address, int32_t kind) {
    ReportLinkCounters out;
    EXPECT_TRUE(stats_.getCounters(address, kind, &out)) << address << " " << kind;
    return out;
  }

  uint64_t now_ = 1000;
  bool timer_ = false;
  ReportLinkStats stats_;
};

TEST_F(ReportLinkStatsTest, CopiesOnTwoLinksAckedOnce) {
  stats_.recordSend("10.0.0.1:8130", 1, 0xAA, 7);
  stats_.recordSend("10.0.0.2:8130", 1, 0xAA, 8);
  stats_.recordSend("10.0.0.2:8130", 2, 0xBB, 9);
  EXPECT_TRUE(timer_);
  stats_.recordAck("10.0.0.2:8130", 8);
  stats_.recordAck("10.0.0.2:8130", 8);     // repeated: an ack, not a distinct one
  stats_.recordAck("10.0.0.2:8130", 4242);  // never sent: nothing

  expectCounters(aggregate(1), {2, 2, 1, 1});
  expectCounters(aggregate(2), {1, 0, 1, 0});
  expectCounters(aggregate(0), {3, 2, 2, 1});
  expectCounters(of("10.0.0.1:8130", 1), {1, 0, 1, 0});
  expectCounters(of("10.0.0.2:8130", 0), {2, 2, 2, 1});
  ReportLinkCounters none;
  EXPECT_FALSE(stats_.getCounters("10.0.0.1:8130", 2, &none));
  EXPECT_FALSE(stats_.getCounters("10.9.9.9:8130", 0, &none));
}

TEST_F(ReportLinkStatsTest, KindZeroCountsOnce) {
  stats_.recordSend("a", 0, 1, 1);
  stats_.recordAck("a", 1);
  expectCounters(aggregate(0), {1, 1, 1, 1});
  expectCounters(of("a", 0), {1, 1, 1, 1});
}

TEST_F(ReportLinkStatsTest, ExpiryForgetsGroupsAndStopsTimer) {
  stats_.recordSend("a", 1, 0xAA, 1);
  now_ += 20000;
  stats_.expire();  // exactly the lifetime: still there
  EXPECT_TRUE(timer_);
  stats_.recordAck("a", 1);
  now_ += 5000;
  stats_.expire();
  EXPECT_FALSE(timer_);
  stats_.recordAck("a", 1);  // late: not counted
  expectCounters(aggregate(1), {1, 1, 1, 1});

  stats_.recordSend("a", 1, 0xAA, 2);  // a resend after expiry is a new packet
  EXPECT_TRUE(timer_);
  expectCounters(aggregate(1), {2, 1, 2, 1});

  stats_.clear();
  EXPECT_FALSE(timer_);
  ReportLinkCounters none;
  EXPECT_FALSE(stats_.getAggregate(0, &none));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
