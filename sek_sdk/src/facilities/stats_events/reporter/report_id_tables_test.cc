#include "sek_sdk/src/facilities/stats_events/reporter/report_id_tables.h"

#include <map>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

constexpr int32_t code(CounterAggregation aggregation) { return static_cast<int32_t>(aggregation); }

TEST(ReportIdTablesTest, SupportedEventLookups) {
  const SupportedEventTable& table = supportedEventTable();
  EXPECT_EQ(table.size(), 86U);
  struct Case {
    int32_t id;
    bool found;
    int32_t priority;
  };
  for (const Case& c : std::vector<Case>{
           {144, true, 0},  // its first row wins over the later priority-10 row
           {3, true, 0},
           {169, true, 0},
           {10000, true, 10},
           {126, true, 0},
           {116, true, 10},
           {117, true, 10},
           {120, true, 10},
           {682, true, 10},
           {118, true, 20},
           {175, true, 20},
           {1, false, 0},
           {0, false, 0},
           {-1, false, 0},
           {686, false, 0},
           {101, false, 0},
       }) {
    auto it = table.find(c.id);
    ASSERT_EQ(it != table.end(), c.found) << c.id;
    if (!c.found) continue;
    EXPECT_EQ(it->second.priority, c.priority) << c.id;
    EXPECT_EQ(it->second.retries, 5) << c.id;
  }
  EXPECT_LE(table.load_factor(), 1.0F);
}

TEST(ReportIdTablesTest, FromListKeepsTheFirstRowOfAnId) {
  const SupportedEventTable table =
      EventIdTable::fromList({{7, {1, 2}}, {8, {3, 4}}, {7, {9, 9}}, {-5, {0, 1}}});
  EXPECT_EQ(table.size(), 3U);
  EXPECT_EQ(table.at(7).priority, 1);
  EXPECT_EQ(table.at(7).retries, 2);
  EXPECT_EQ(table.at(8).retries, 4);
  EXPECT_EQ(table.at(-5).retries, 1);
  EXPECT_TRUE(EventIdTable::fromList(std::initializer_list<EventIdRow>{}).empty());

  const CounterInfoTable counters = EventIdTable::fromList({{300, 10, CounterAggregation::kSum},
                                                            {301, 0, CounterAggregation::kLast},
                                                            {300, 40, CounterAggregation::kMax}});
  EXPECT_EQ(counters.size(), 2U);
  EXPECT_EQ(counters.at(300).report_level, 10);
  EXPECT_EQ(counters.at(300).aggregation, code(CounterAggregation::kSum));
}

// Rows per (report level, aggregation) with the sum of their ids: a mistyped,
// missing or misplaced id changes a count or a sum.
using CounterGroups = std::map<std::pair<int32_t, int32_t>, std::pair<size_t, int64_t>>;

CounterGroups groupsOf(const CounterInfoTable& table) {
  CounterGroups groups;
  for (const auto& row : table) {
    auto& group = groups[{row.second.report_level, row.second.aggregation}];
    group.first += 1;
    group.second += row.first;
  }
  return groups;
}

TEST(ReportIdTablesTest, CounterTablesHoldTheirRows) {
  EXPECT_EQ(primaryCounterTable().size(), 133U);
  EXPECT_EQ(groupsOf(primaryCounterTable()),
            (CounterGroups{
                {{0, code(CounterAggregation::kLast)}, {3, 303}},
                {{0, code(CounterAggregation::kSum)}, {30, 6063}},
                {{5, code(CounterAggregation::kLast)}, {8, 5172}},
                {{5, code(CounterAggregation::kMax)}, {7, 1551}},
                {{10, code(CounterAggregation::kMean)}, {31, 18148}},
                {{10, code(CounterAggregation::kLast)}, {16, 15706}},
                {{10, code(CounterAggregation::kMax)}, {3, 388}},
                {{10, code(CounterAggregation::kSum)}, {2, 4711}},
                {{20, code(CounterAggregation::kMean)}, {13, 1757}},
                {{20, code(CounterAggregation::kLast)}, {12, 2125}},
                {{30, code(CounterAggregation::kMean)}, {6, 970}},
                {{40, code(CounterAggregation::kMean)}, {2, 223}},
            }));
  EXPECT_EQ(secondaryCounterTable().size(), 131U);
  EXPECT_EQ(groupsOf(secondaryCounterTable()),
            (CounterGroups{
                {{0, code(CounterAggregation::kLast)}, {6, 21137}},
                {{5, code(CounterAggregation::kLast)}, {32, 10575}},
                {{5, code(CounterAggregation::kMax)}, {2, 1002}},
                {{10, code(CounterAggregation::kMean)}, {2, 1004}},
                {{10, code(CounterAggregation::kLast)}, {28, 30304}},
                {{20, code(CounterAggregation::kLast)}, {36, 5417}},
                {{30, code(CounterAggregation::kLast)}, {24, 2049}},
                {{40, code(CounterAggregation::kLast)}, {1, 11}},
            }));
  EXPECT_LE(primaryCounterTable().load_factor(), 1.0F);
  EXPECT_LE(secondaryCounterTable().load_factor(), 1.0F);
}

TEST(ReportIdTablesTest, CounterLookupPrefersThePrimaryRow) {
  struct Case {
    int32_t id;
    bool found;
    int32_t level;
    int32_t aggregation;
  };
  for (const Case& c : std::vector<Case>{
           {60, true, 10, code(CounterAggregation::kMean)},  // secondary: 10, last
           {63, true, 10, code(CounterAggregation::kMean)},  // secondary: 20, last
           {21, true, 5, code(CounterAggregation::kMax)},    // secondary: 5, last
           {501, true, 10, code(CounterAggregation::kMean)},
           {8, true, 0, code(CounterAggregation::kLast)},
           {178, true, 0, code(CounterAggregation::kSum)},
           {4206, true, 10, code(CounterAggregation::kSum)},
           {110, true, 30, code(CounterAggregation::kMean)},
           {202, true, 30, code(CounterAggregation::kMean)},
           {11, true, 40, code(CounterAggregation::kLast)},  // secondary only
           {3000, true, 20, code(CounterAggregation::kLast)},
           {7011, true, 10, code(CounterAggregation::kLast)},
           {563, true, 5, code(CounterAggregation::kLast)},
           {3500, false, 0, 0},  // the centre maps these to 3000 itself
           {207, false, 0, 0},   // and these to the first stream's ids
           {9999, false, 0, 0},
           {0, false, 0, 0},
           {-1, false, 0, 0},
       }) {
    const CounterInfo* info = findCounterInfo(c.id);
    ASSERT_EQ(info != nullptr, c.found) << c.id;
    if (!c.found) continue;
    EXPECT_EQ(info->report_level, c.level) << c.id;
    EXPECT_EQ(info->aggregation, c.aggregation) << c.id;
  }
}

TEST(ReportIdTablesTest, CounterIdSetsAreOrdered) {
  EXPECT_EQ(std::vector<int32_t>(dataStreamCounterIds().begin(), dataStreamCounterIds().end()),
            (std::vector<int32_t>{200, 201, 202, 203, 204, 205, 206}));
  EXPECT_EQ(
      std::vector<int32_t>(shortIntervalCounterIds().begin(), shortIntervalCounterIds().end()),
      (std::vector<int32_t>{5,  6,   7,   8,   9,   12,  13,  15,  19,   20,   21,  22,
                            23, 147, 148, 187, 188, 251, 500, 502, 4500, 4501, 4502}));
  // Every id of both sets is a supported counter.
  for (const std::set<int32_t>* ids : {&dataStreamCounterIds(), &shortIntervalCounterIds()}) {
    for (int32_t id : *ids) EXPECT_NE(findCounterInfo(id), nullptr) << id;
  }
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
