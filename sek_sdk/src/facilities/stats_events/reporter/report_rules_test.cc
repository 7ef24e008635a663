#include "sek_sdk/src/facilities/stats_events/reporter/report_rules.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "testing/runtime/log_capture.h"

namespace qovix {
namespace rtc {
namespace {

struct PlainEvent : ReportEventInfo {
  std::string convert() const override { return std::string(); }
};

class RecordingSink : public IReportService {
 public:
  int32_t SendReport(const uint8_t*, uint32_t, int32_t, int32_t, int32_t,
                     const uint32_t*) override {
    return 0;
  }
  int32_t ReportEvent(const ReportEventInfo* event) override {
    lts.push_back(event->lts);
    return 0;
  }
  std::vector<int64_t> lts;
};

TEST(ReportRuleTest, ValidityAndWindowEdges) {
  EXPECT_EQ(ReportRule(), ReportRule(false, 1, 6, false));
  struct ValidCase {
    ReportRule rule;
    bool valid;
  };
  for (const ValidCase& c : std::vector<ValidCase>{
           {ReportRule(true, 10000, 10000, false), true},
           {ReportRule(true, 10001, 0, false), false},
           {ReportRule(true, 0, 10001, false), false},
           {ReportRule(false, 99999, 99999, false), true},
       }) {
    EXPECT_EQ(c.rule.IsValid(), c.valid) << c.rule.report_count << "/" << c.rule.report_interval;
  }
  // Count 3, interval 10 s: a window counts as passed 100 ms early.
  const ReportRule rule(true, 3, 10, false);
  struct LimitCase {
    uint32_t reports;
    uint32_t elapsed_ms;
    bool reached;
  };
  for (const LimitCase& c : std::vector<LimitCase>{
           {3, 9900, true},   // 9900 + 100 is not more than 10000
           {3, 9901, false},  // the window has passed
           {2, 0, false},     // room left
           {3, 0, true},
           {100, 9900, true},
           {3, 0xFFFFFFFFU, true},  // 32-bit wrap of elapsed + 100
       }) {
    EXPECT_EQ(rule.IsLimitReached(c.reports, c.elapsed_ms), c.reached)
        << c.reports << " reports, " << c.elapsed_ms << " ms";
  }
  EXPECT_EQ(ReportRule(true, 1, 7, false).SamplesPerWindow(), 4U);
  EXPECT_EQ(ReportRule(true, 1, 0, false).SamplesPerWindow(), 1U);
  EXPECT_EQ(ReportRule(false, 1, 9, false).SamplesPerWindow(), 1U);
}

using RuleMap = std::map<int32_t, ReportRule>;

RuleMap parsed(const std::string& document, bool for_events) {
  auto rules = ReportRuleBuilder::Parse(document, for_events);
  return RuleMap(rules.begin(), rules.end());
}

ReportRule active(uint32_t count, uint32_t interval) {
  return ReportRule(true, count, interval, false);
}

TEST(ReportRuleBuilderTest, ParsesTheDocumentTable) {
  struct Case {
    const char* name;
    const char* document;
    bool for_events;
    RuleMap expected;
  };
  const std::vector<Case> cases = {
      {"empty", "", true, {}},
      {"not json", "{\"data.report.event.3\":", true, {}},
      {"not an object", "[1,2]", true, {}},
      {"global and id",
       R"({"data.report.event.all":{"id":-1,"report_count":5,"report_interval":60},
           "data.report.event.3":{"id":3,"report_count":1,"report_interval":10}})",
       true,
       {{-1, active(5, 60)}, {3, active(1, 10)}}},
      {"global with id 7 is both",
       R"({"data.report.event.all":{"id":7,"report_count":2,"report_interval":3}})",
       true,
       {{-1, active(2, 3)}, {7, active(2, 3)}}},
      {"other member with id -1 ignored",
       R"({"data.report.event.x":{"id":-1,"report_count":2,"report_interval":3}})",
       true,
       {}},
      {"first of an id wins",
       R"({"data.report.event.a":{"id":9,"report_count":1,"report_interval":1},
           "data.report.event.b":{"id":9,"report_count":2,"report_interval":2}})",
       true,
       {{9, active(1, 1)}}},
      {"limits accepted",
       R"({"data.report.event.4":{"id":4,"report_count":10000,"report_interval":10000}})",
       true,
       {{4, active(10000, 10000)}}},
      {"out of range and negative refused",
       R"({"data.report.event.1":{"id":1,"report_count":10001,"report_interval":1},
           "data.report.event.2":{"id":2,"report_count":1,"report_interval":10001},
           "data.report.event.5":{"id":5,"report_count":-1,"report_interval":1},
           "data.report.event.6":{"id":6,"report_count":1,"report_interval":-1},
           "data.report.event.8":{"id":-2,"report_count":1,"report_interval":1},
           "data.report.event.10":{"id":10,"report_count":"1","report_interval":1},
           "data.report.event.11":{"id":11,"report_interval":1},
           "data.report.event.12":{"report_count":1,"report_interval":1},
           "data.report.event.13":7})",
       true,
       {}},
      {"member names case-insensitive, prefix not",
       R"({"DATA.REPORT.EVENT.ALL":{"ID":-1,"Report_Count":4,"REPORT_INTERVAL":8},
           "Data.report.event.3":{"id":3,"report_count":1,"report_interval":1},
           "data.report.events":{"Id":12,"REPORT_count":2,"report_interval":2}})",
       true,
       {{-1, active(4, 8)}, {12, active(2, 2)}}},
      {"invalid global keeps id rules",
       R"({"data.report.event.all":{"id":-1,"report_count":99999,"report_interval":1},
           "data.report.event.3":{"id":3,"report_count":1,"report_interval":1}})",
       true,
       {{3, active(1, 1)}}},
      {"global not an object",
       R"({"data.report.event.all":5,"data.report.event.3":{"id":3,"report_count":0,"report_interval":0}})",
       true,
       {{3, active(0, 0)}}},
      {"counter side reads counter members only",
       R"({"data.report.counter.all":{"id":-1,"report_count":1,"report_interval":2},
           "data.report.counter.77":{"id":77,"report_count":3,"report_interval":4},
           "data.report.event.3":{"id":3,"report_count":1,"report_interval":1}})",
       false,
       {{-1, active(1, 2)}, {77, active(3, 4)}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parsed(c.document, c.for_events), c.expected) << c.name;
  }
}

TEST(ReportRuleBuilderTest, BadDocumentIsLoggedByItsHeadOnly) {
  testing::LogCapture capture;
  std::string document = "{\"data.report.event.3\": ";
  document.append(200, 'x');
  document += "SECRET_TAIL";
  EXPECT_TRUE(ReportRuleBuilder::Parse(document, true).empty());
  EXPECT_EQ(capture.count("invalid config json string"), 1);
  EXPECT_EQ(capture.count("SECRET_TAIL"), 0);
  EXPECT_EQ(capture.count(std::to_string(document.size()) + " bytes"), 1);
}

// Admits `times` (monotonic ms) in order; the admitted ones.
std::vector<int64_t> judge(EventRule& rule, const std::vector<int64_t>& times) {
  std::vector<int64_t> admitted;
  for (int64_t t : times) {
    PlainEvent event;
    event.id = 3;
    event.lts = t;
    if (rule.Apply(&event, t)) admitted.push_back(t);
  }
  return admitted;
}

TEST(EventRuleTest, WindowAdmitsAndTrimsAsWorkedOut) {
  const int64_t t = 1700000000000;
  RecordingSink sink;
  EventRule rule(&sink);
  rule.SetRule(active(3, 10));
  EXPECT_EQ(judge(rule, {t, t + 1000, t + 2000, t + 5000, t + 9950}),
            (std::vector<int64_t>{t, t + 1000, t + 2000, t + 9950}));
  EXPECT_EQ(sink.lts, (std::vector<int64_t>{t, t + 1000, t + 2000, t + 9950}));
  EXPECT_EQ(std::vector<int64_t>(rule.history().begin(), rule.history().end()),
            (std::vector<int64_t>{t, t + 1000, t + 2000, t + 9950}));
  // A later admission trims what left the window.
  EXPECT_EQ(judge(rule, {t + 11500}), (std::vector<int64_t>{t + 11500}));
  EXPECT_EQ(std::vector<int64_t>(rule.history().begin(), rule.history().end()),
            (std::vector<int64_t>{t + 2000, t + 9950, t + 11500}));
}

TEST(EventRuleTest, RuleKindsTable) {
  struct Case {
    const char* name;
    ReportRule rule;
    std::vector<int64_t> times;
    std::vector<int64_t> admitted;
    size_t history;
  };
  const std::vector<Case> cases = {
      {"count 0 refuses all", active(0, 10), {1, 2, 30000}, {}, 0},
      {"count 0 refuses even with interval 0", active(0, 0), {5}, {}, 0},
      {"interval 0 admits all, no order check", active(1, 0), {5000, 10, 10}, {5000, 10, 10}, 1},
      {"interval 0 keeps one entry at any count", active(50, 0), {1, 1, 1, 1}, {1, 1, 1, 1}, 1},
      {"inactive admits all, no history", defaultRule(), {3, 2, 1}, {3, 2, 1}, 0},
      {"older time refused, equal judged", active(5, 10), {1000, 500, 1000}, {1000, 1000}, 2},
      {"count 1 keeps the newest", active(1, 1), {0, 500, 1000, 1900, 2000}, {0, 1000, 2000}, 1},
  };
  for (const Case& c : cases) {
    EventRule rule;
    rule.SetRule(c.rule);
    EXPECT_EQ(judge(rule, c.times), c.admitted) << c.name;
    EXPECT_EQ(rule.history().size(), c.history) << c.name;
  }
}

TEST(EventRuleTest, SettingRulesAndNullEvents) {
  EventRule rule;
  EXPECT_EQ(rule.rule(), builtInRule());
  EXPECT_EQ(judge(rule, {10, 20}), (std::vector<int64_t>{10, 20}));
  rule.SetRule(active(1, 10));
  EXPECT_EQ(judge(rule, {100, 200}), (std::vector<int64_t>{100}));
  // An invalid rule changes nothing, history included.
  rule.SetRule(active(20000, 1));
  EXPECT_EQ(rule.rule(), active(1, 10));
  EXPECT_EQ(rule.history().size(), 1U);
  // Setting even the same rule restarts the window.
  rule.SetRule(active(1, 10));
  EXPECT_TRUE(rule.history().empty());
  EXPECT_EQ(judge(rule, {300}), (std::vector<int64_t>{300}));
  EXPECT_FALSE(rule.Apply(nullptr, 400));
}

TEST(EventRuleTest, WallClockStepBackKeepsReportsFlowing) {
  // The window runs on the monotonic time of judging; lts stepping back
  // 10 s (a wall-clock correction) holds nothing up.
  RecordingSink sink;
  EventRule rule(&sink);
  rule.SetRule(active(2, 1));
  const int64_t wall = 1700000000000;
  const int64_t mono = 5000;
  int admitted = 0;
  for (int i = 0; i < 6; ++i) {
    PlainEvent event;
    event.id = 3;
    event.lts = (i < 3 ? wall : wall - 10000) + i * 1000;
    if (rule.Apply(&event, mono + i * 1000)) ++admitted;
  }
  EXPECT_EQ(admitted, 6);
  EXPECT_EQ(sink.lts.back(), wall - 10000 + 5000);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
