#include "sek_sdk/src/facilities/stats_events/reporter/counter_conversions.h"

#include <list>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/report_cache_record.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int64_t kNow = 1700000000000;

class RecordingService : public IReportService {
 public:
  int32_t SendReport(const uint8_t* payload, uint32_t length, int32_t priority, int32_t kind,
                     int32_t retries, const uint32_t* words) override {
    (void)payload;
    EXPECT_GT(length, 0u);
    EXPECT_EQ(priority, 10);
    EXPECT_EQ(kind, kReportKindCounter);
    EXPECT_EQ(retries, 2);
    this->words.push_back({words[0], words[1]});
    return 0;
  }
  std::vector<std::pair<uint32_t, uint32_t>> words;
};

class ConversionsTest : public ::testing::Test {
 protected:
  ConversionsTest()
      : reporter_(
            &service_, nullptr, [] { return kNow; }, [this] { return tick_; }) {
    reporter_.centre().link = [this](std::list<CounterRecord>& list) {
      lists_.emplace_back(list.begin(), list.end());
    };
  }
  ConnectionDescription description(uint64_t space) const {
    ConnectionDescription d;
    d.spaceId = space;
    d.sid = "S" + std::to_string(space);
    d.gatewayNumber = 11;
    d.channelId = 22;
    d.tickMs = tick_ - 5;
    return d;
  }
  // id -> value of every record that reached the link.
  std::map<int32_t, int32_t> passed() const {
    std::map<int32_t, int32_t> ids;
    for (const auto& list : lists_) {
      for (const CounterRecord& record : list) ids[record.id] = record.value;
    }
    return ids;
  }

  int64_t tick_ = 500000;
  RecordingService service_;
  PravikCounterReporter reporter_;
  std::vector<std::vector<CounterRecord>> lists_;
};

TEST_F(ConversionsTest, LoggerCountersAndStreamingKitLists) {
  StatsBundle bundle;
  ConnectionDescription d = description(0x77);
  d.counters = {{85, 3}, {1001, 5}};  // 1001 is in no table
  bundle.connectionDescriptions.push_back(d);
  for (int i = 0; i < 3; ++i) {
    StreamingKitRecord kit;
    kit.spaceId = 1000 + i;
    kit.sid = "kit";
    for (int c = 0; c < 7; ++c) kit.counters[static_cast<size_t>(c)] = 10 * i + c;
    bundle.streamingKit.push_back(kit);
  }
  reporter_.OnStats(bundle);
  ASSERT_EQ(lists_.size(), 4u);
  ASSERT_EQ(lists_[0].size(), 1u);
  EXPECT_EQ(lists_[0][0].id, 85);
  EXPECT_EQ(lists_[0][0].sid, "S119");
  EXPECT_EQ(lists_[0][0].context_a, 11u);
  EXPECT_EQ(lists_[0][0].context_b, 22u);
  EXPECT_EQ(lists_[0][0].lts, kNow);
  EXPECT_EQ(lists_[0][0].periodic, 1);
  for (int i = 0; i < 3; ++i) {
    const auto& kit = lists_[static_cast<size_t>(i) + 1];
    ASSERT_EQ(kit.size(), 7u);
    EXPECT_EQ(kit[0].id, 7008);
    EXPECT_EQ(kit[6].id, 7014);
    EXPECT_EQ(kit[6].value, 10 * i + 6);
    EXPECT_EQ(kit[0].space_id, static_cast<uint64_t>(1000 + i));
    EXPECT_EQ(kit[0].context_a, 360060u);
  }
}

TEST_F(ConversionsTest, QualityWindowsBecomeDataStreamCounters) {
  StatsBundle bundle;
  bundle.connectionDescriptions.push_back(description(5));
  QualityWindows q;
  q.spaceId = 5;
  q.cacheSamples[0][kNow - 100] = QualityCacheSample{42, 117, 8, 9};
  q.listenerSamples[1][kNow - 50] = QualityListenerSample{7, 480, 50, 100, 3};
  q.counterSamples.push_back(QualityCounterSample{kNow - 10, 505, 12});
  q.sendBitrateAverage = 640;
  bundle.qualityWindows.push_back(q);
  QualityWindows stranger = q;  // no connection of this space
  stranger.spaceId = 6;
  stranger.sendBitrateAverage = 1;
  bundle.qualityWindows.push_back(stranger);
  reporter_.OnStats(bundle);
  ASSERT_EQ(lists_.size(), 4u);
  // Cache: 204..206 for key 0, peer from the first value, time from the key.
  ASSERT_EQ(lists_[0].size(), 3u);
  EXPECT_EQ(lists_[0][0].id, 204);
  EXPECT_EQ(lists_[0][0].value, 117);
  EXPECT_EQ(lists_[0][2].value, 9);
  EXPECT_EQ(lists_[0][0].peer, 42u);
  EXPECT_EQ(lists_[0][0].lts, kNow - 100);
  // Listener, key 1: 207..210, folded into 200..203 by the centre.
  ASSERT_EQ(lists_[1].size(), 4u);
  EXPECT_EQ(lists_[1][0].id, 207);
  EXPECT_EQ(lists_[1][0].value, 480);
  EXPECT_EQ(lists_[1][2].value, 100);
  EXPECT_EQ(lists_[1][0].peer, 7u);
  EXPECT_EQ(lists_[2][0].id, 505);
  EXPECT_EQ(lists_[2][0].lts, kNow - 10);
  EXPECT_EQ(lists_[3][0].id, 306);
  EXPECT_EQ(lists_[3][0].value, 640);
}

TEST_F(ConversionsTest, EndedSpacesLeaveTheCentreAndSurvivorsReachTheService) {
  reporter_.centre().link = [this](std::list<CounterRecord>& list) {
    lists_.emplace_back(list.begin(), list.end());
  };
  StatsBundle bundle;
  ConnectionDescription d = description(9);
  d.counters = {{85, 3}};
  bundle.connectionDescriptions.push_back(d);
  reporter_.OnStats(bundle);
  EXPECT_EQ(reporter_.centre().spaceIds(), std::vector<uint64_t>{9});
  reporter_.OnStats(StatsBundle());  // the call ended
  EXPECT_TRUE(reporter_.centre().spaceIds().empty());

  PravikCounterReporter sending(
      &service_, nullptr, [] { return kNow; }, [this] { return tick_; });
  sending.OnStats(bundle);
  ASSERT_EQ(service_.words.size(), 1u);
  EXPECT_EQ(service_.words[0], (std::pair<uint32_t, uint32_t>{11, 22}));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
