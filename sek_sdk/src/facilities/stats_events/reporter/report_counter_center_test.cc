#include "sek_sdk/src/facilities/stats_events/reporter/report_counter_center.h"

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/miscellaneous/config_service.h"
#include "testing/protoc/protoc_cli.h"

namespace qovix {
namespace rtc {
namespace {

const char kProtoDir[] = QOVIX_SOURCE_ROOT "/sek_sdk/src/facilities/pravik/report/proto";
constexpr uint64_t kSpace = 0x1234;

// Serves one rule text and keeps the observer the centre registers.
class RuleConfig : public IConfigService {
 public:
  std::string getCdsValue(const std::string&) override { return std::string(); }
  std::string getTdsValue(const std::string& plan, int, const std::string& key) override {
    if (plan == "tag.event_counter_report_rule" && key == "rtc.report_config") return rules;
    return std::string();
  }
  // NOLINTNEXTLINE(performance-unnecessary-value-param)
  uint64_t registerObserver(std::function<void()> callback) override {
    observer = callback;
    return 9;
  }
  int unregisterObserver(uint64_t id) override {
    unregistered = id;
    return 1;
  }
  std::string rules;
  std::function<void()> observer;
  uint64_t unregistered = 0;
};

std::string counterRule(int id, int count, int interval) {
  const std::string name = id == -1 ? "all" : std::to_string(id);
  return "\"data.report.counter." + name + "\":{\"id\":" + std::to_string(id) +
         ",\"report_count\":" + std::to_string(count) +
         ",\"report_interval\":" + std::to_string(interval) + ",\"type\":\"counter\"}";
}

CounterRecord sample(int32_t id, int32_t value, int64_t lts, uint32_t peer = 0) {
  CounterRecord record;
  record.sid = "SID";
  record.id = id;
  record.value = value;
  record.lts = lts;
  record.peer = peer;
  record.space_id = kSpace;
  return record;
}

// A centre on a scripted monotonic clock that keeps what reaches its link.
class CentreTest : public ::testing::Test {
 protected:
  void make(IConfigService* config) {
    centre_.reset(new ReportCounterCenter(config, [this] { return tick_; }));
    centre_->link = [this](std::list<CounterRecord>& list) {
      for (const CounterRecord& record : list) sent_.push_back(record);
    };
  }
  // What one single-record list lets through: the value, or nothing.
  std::vector<int32_t> judge(const CounterRecord& record) {
    sent_.clear();
    centre_->ReportCounters({record});
    std::vector<int32_t> values;
    for (const CounterRecord& r : sent_) values.push_back(r.value);
    return values;
  }
  int64_t tick_ = 100000;
  std::unique_ptr<ReportCounterCenter> centre_;
  std::vector<CounterRecord> sent_;
};

TEST_F(CentreTest, DefaultRulesFoldLevelsAndRepeats) {
  make(nullptr);
  int64_t lts = 1700000000000;
  using V = std::vector<int32_t>;
  // Data-stream counters: 207 and 213 share the slots of 200 and 206 (count
  // 1, interval 0): each passes, with the mean of its own peer.
  EXPECT_EQ(ReportCounterCenter::ToRealCounterId(207), 200);
  EXPECT_EQ(ReportCounterCenter::ToRealCounterId(213), 206);
  EXPECT_EQ(ReportCounterCenter::ToRealCounterId(235), 235);
  EXPECT_EQ(judge(sample(200, 10, ++lts)), V{10});
  EXPECT_EQ(judge(sample(207, 30, ++lts)), V{});  // level 20 after a report: once
  ASSERT_NE(centre_->ruleOf(kSpace, 207), nullptr);
  EXPECT_EQ(centre_->ruleOf(kSpace, 207), centre_->ruleOf(kSpace, 200));
  EXPECT_EQ(centre_->ruleOf(kSpace, 200)->report_interval, 0u);
  EXPECT_EQ(judge(sample(207, 30, ++lts, 5)), V{30});  // another peer
  // Level 30 (202) once; level 30 id 110 and level 40 id 11 never.
  EXPECT_EQ(judge(sample(202, 4, ++lts)), V{4});
  EXPECT_EQ(judge(sample(202, 5, ++lts)), V{});
  CounterRecord forced = sample(202, 6, ++lts);
  forced.periodic = 1;
  EXPECT_EQ(judge(forced), V{6});
  for (int32_t id : {110, 11}) {
    CounterRecord never = sample(id, 1, ++lts);
    never.urgent = 1;
    EXPECT_EQ(judge(never), V{}) << id;
  }
  // Unsupported ids never pass; 3500 resolves to level 20, last.
  EXPECT_EQ(judge(sample(9999, 1, ++lts)), V{});
  EXPECT_EQ(judge(sample(3500, 8, ++lts)), V{8});
  // Level 10 (id 5, last, 2 s window): a repeat waits for a change.
  EXPECT_EQ(judge(sample(5, 7, ++lts)), V{7});
  tick_ += 3000;
  EXPECT_EQ(judge(sample(5, 7, ++lts)), V{});
  tick_ += 3000;
  EXPECT_EQ(judge(sample(5, 8, ++lts)), V{8});
  // Within the window: refused unless forced (the rules are the defaults).
  EXPECT_EQ(judge(sample(5, 9, ++lts)), V{});
  CounterRecord urgent = sample(5, 10, ++lts);
  urgent.urgent = 1;
  EXPECT_EQ(judge(urgent), V{10});
  // A quiet record is not forced: its unchanged value stays back.
  CounterRecord quiet = sample(5, 10, ++lts);
  quiet.urgent = 1;
  quiet.quiet = 1;
  EXPECT_EQ(judge(quiet), V{});
}

TEST_F(CentreTest, MeansAreSignedAndWindowsFollowTheMonotonicClock) {
  make(nullptr);
  const int64_t lts = 1700000000000;
  using V = std::vector<int32_t>;
  EXPECT_EQ(judge(sample(60, 5, lts)), V{5});  // level 10, mean, 6 s window
  tick_ += 1000;
  EXPECT_EQ(judge(sample(60, -1, lts + 1000)), V{});
  tick_ += 1000;
  EXPECT_EQ(judge(sample(60, -1, lts + 2000)), V{});
  // The wall clock stepped back a minute: the window still ends on time.
  tick_ += 4500;
  EXPECT_EQ(judge(sample(60, -1, lts + 6500)), V{-1});
  // A record older than the last report is refused.
  tick_ += 7000;
  EXPECT_EQ(judge(sample(60, 3, lts)), V{});
}

TEST_F(CentreTest, ConfiguredRulesApplyAndReapplyOnChange) {
  RuleConfig config;
  config.rules = "{" + counterRule(-1, 1, 6) + "," + counterRule(77, 0, 4) + "," +
                 counterRule(5, 10001, 2) + "," + counterRule(95, 2, 10) + "}";
  make(&config);
  ASSERT_TRUE(static_cast<bool>(config.observer));
  const int64_t lts = 1700000000000;
  using V = std::vector<int32_t>;
  EXPECT_EQ(judge(sample(77, 1, lts)), V{});  // report_count 0: nothing
  // 10001 is refused as a rule, so id 5 keeps the "all" rule of 6 s.
  ASSERT_NE(centre_->ruleOf(kSpace, 5), nullptr);
  EXPECT_EQ(centre_->ruleOf(kSpace, 5)->report_interval, 6u);
  EXPECT_FALSE(centre_->ruleOf(kSpace, 5)->is_default);
  // A configured limit holds even for a forced record.
  EXPECT_EQ(judge(sample(5, 1, lts + 1)), V{1});
  CounterRecord forced = sample(5, 2, lts + 2);
  forced.periodic = 1;
  EXPECT_EQ(judge(forced), V{});

  // A change re-applies the rules to the known space and resets histories.
  config.rules = "{" + counterRule(-1, 1, 6) + "," + counterRule(5, 1, 0) + "}";
  config.observer();
  EXPECT_EQ(centre_->ruleOf(kSpace, 5)->report_interval, 0u);
  EXPECT_EQ(judge(sample(5, 2, lts + 3)), V{2});
  centre_.reset();
  EXPECT_EQ(config.unregistered, 9u);
}

TEST_F(CentreTest, EndedSpacesAreForgotten) {
  make(nullptr);
  CounterRecord other = sample(5, 1, 1700000000000);
  other.space_id = 77;
  centre_->ReportCounters({sample(5, 1, 1700000000000)});
  centre_->ReportCounters({other});
  EXPECT_EQ(centre_->spaceIds().size(), 2u);
  centre_->eraseSpace(kSpace);
  EXPECT_EQ(centre_->spaceIds(), std::vector<uint64_t>{77});
  EXPECT_EQ(centre_->ruleOf(kSpace, 5), nullptr);
  // Without a link survivors are dropped quietly.
  centre_->link = nullptr;
  centre_->ReportCounters({sample(200, 1, 1700000000001)});
}

TEST(CounterPayloadTest, DecodesAsCounterInEnvelope) {
  std::list<CounterRecord> list;
  list.push_back(sample(207, -1, 1700000000123, 42));
  list.push_back(sample(5, 70000, 1700000000124, 43));
  const std::string payload = ReportCounterCenter::BuildCounterPayload(list);
  testing::ProtocCli message(kProtoDir, "report_message.proto");
  testing::ProtocRun envelope = message.decode("io.qovix.pb.message.Message", payload);
  ASSERT_TRUE(envelope.ok) << envelope.error;
  EXPECT_NE(envelope.output.find("id: 1\n"), std::string::npos) << envelope.output;
  // The envelope's msg field follows "08 01 12 <length>".
  ASSERT_GT(payload.size(), 4u);
  ASSERT_EQ(static_cast<uint8_t>(payload[2]), 0x12);
  size_t at = 3;
  size_t length = 0;
  int shift = 0;
  while (at < payload.size()) {
    const auto byte = static_cast<uint8_t>(payload[at++]);
    length |= static_cast<size_t>(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  ASSERT_EQ(at + length, payload.size());
  testing::ProtocCli counter(kProtoDir, "report_counter.proto");
  testing::ProtocRun decoded =
      counter.decode("io.qovix.pb.counter.Counter", payload.substr(at, length));
  ASSERT_TRUE(decoded.ok) << decoded.error;
  const std::string& text = decoded.output;
  EXPECT_NE(text.find("sid: \"SID\""), std::string::npos) << text;
  EXPECT_NE(text.find("peer: 42"), std::string::npos) << text;
  EXPECT_NE(text.find("id: 207"), std::string::npos) << text;
  EXPECT_NE(text.find("value: -1"), std::string::npos) << text;
  EXPECT_NE(text.find("value: 70000"), std::string::npos) << text;
  EXPECT_NE(text.find("tagErrorCode: 6"), std::string::npos) << text;
  EXPECT_NE(text.find("lts: 1700000000124"), std::string::npos) << text;
}

TEST(CounterPayloadTest, BuiltInRuleText) {
  const std::string text = ReportCounterCenter::DefaultRulesJson();
  EXPECT_EQ(text.rfind("{\"data.report.counter.200\" :{\"id\" :200,\"report_count\":1,"
                       "\"report_interval\":0,\"type\" : \"counter\"},",
                       0),
            0u);
  EXPECT_NE(text.find("\"data.report.counter.4502\" :{\"id\" :4502,\"report_count\":1,"
                      "\"report_interval\":2,\"type\" : \"counter\"},"),
            std::string::npos);
  const std::string tail =
      "\"data.report.counter.all\" :{\"id\" :-1,\"report_count\":1,\"report_interval\":6,"
      "\"type\" : \"counter\"}}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
