#include "sek_sdk/src/facilities/stats_events/reporter/report_id_tables.h"

#include <vector>

#include "gtest/gtest.h"

namespace qovix {
namespace rtc {
namespace {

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
  EXPECT_TRUE(EventIdTable::fromList({}).empty());
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
