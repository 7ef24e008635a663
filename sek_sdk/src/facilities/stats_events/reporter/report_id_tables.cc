#include "sek_sdk/src/facilities/stats_events/reporter/report_id_tables.h"

#include <vector>

namespace qovix {
namespace rtc {

namespace {

constexpr int32_t kEventRetries = 5;

// Event ids by priority, in row order. 144 appears twice: its first row
// (priority 0) is the one kept.
const std::vector<int32_t>& priority0Events() {
  static const std::vector<int32_t> kIds = {3,   126, 4,   144, 160, 5,   194, 6,  149,
                                            150, 127, 145, 151, 167, 170, 168, 169};
  return kIds;
}
const std::vector<int32_t>& priority10Events() {
  static const std::vector<int32_t> kIds = {
      10000, 120, 116, 117, 7,   8,   9,   10,  11,  12,  13,  136, 137, 14,  15,  16,  138,
      139,   140, 141, 142, 17,  18,  19,  20,  153, 21,  22,  143, 94,  95,  96,  97,  98,
      99,    100, 121, 152, 122, 123, 119, 128, 144, 133, 132, 23,  24,  124, 125, 156, 148,
      382,   383, 404, 405, 406, 345, 678, 679, 680, 681, 683, 684, 685, 682};
  return kIds;
}
const std::vector<int32_t>& priority20Events() {
  static const std::vector<int32_t> kIds = {135, 118, 172, 171, 175};
  return kIds;
}

SupportedEventTable buildSupportedEvents() {
  SupportedEventTable table;
  table.max_load_factor(1.0F);
  for (const auto& group :
       {std::make_pair(0, &priority0Events()), std::make_pair(10, &priority10Events()),
        std::make_pair(20, &priority20Events())}) {
    for (int32_t id : *group.second) {
      table.emplace(id, ReportEventPolicy{group.first, kEventRetries});
    }
  }
  return table;
}

CounterInfoTable buildPrimaryCounters() {
  return EventIdTable::fromList({
      // level 0, last
      {8, 0, CounterAggregation::kLast},
      {147, 0, CounterAggregation::kLast},
      {148, 0, CounterAggregation::kLast},
      // level 0, sum
      {152, 0, CounterAggregation::kSum},
      {153, 0, CounterAggregation::kSum},
      {154, 0, CounterAggregation::kSum},
      {155, 0, CounterAggregation::kSum},
      {156, 0, CounterAggregation::kSum},
      {157, 0, CounterAggregation::kSum},
      {158, 0, CounterAggregation::kSum},
      {159, 0, CounterAggregation::kSum},
      {160, 0, CounterAggregation::kSum},
      {161, 0, CounterAggregation::kSum},
      {162, 0, CounterAggregation::kSum},
      {163, 0, CounterAggregation::kSum},
      {164, 0, CounterAggregation::kSum},
      {165, 0, CounterAggregation::kSum},
      {166, 0, CounterAggregation::kSum},
      {167, 0, CounterAggregation::kSum},
      {168, 0, CounterAggregation::kSum},
      {169, 0, CounterAggregation::kSum},
      {175, 0, CounterAggregation::kSum},
      {176, 0, CounterAggregation::kSum},
      {177, 0, CounterAggregation::kSum},
      {178, 0, CounterAggregation::kSum},
      {302, 0, CounterAggregation::kSum},
      {303, 0, CounterAggregation::kSum},
      {304, 0, CounterAggregation::kSum},
      {305, 0, CounterAggregation::kSum},
      {312, 0, CounterAggregation::kSum},
      {313, 0, CounterAggregation::kSum},
      {314, 0, CounterAggregation::kSum},
      {315, 0, CounterAggregation::kSum},
      // level 5, last
      {15, 5, CounterAggregation::kLast},
      {19, 5, CounterAggregation::kLast},
      {20, 5, CounterAggregation::kLast},
      {186, 5, CounterAggregation::kLast},
      {187, 5, CounterAggregation::kLast},
      {188, 5, CounterAggregation::kLast},
      {250, 5, CounterAggregation::kLast},
      {4307, 5, CounterAggregation::kLast},
      // level 5, max
      {12, 5, CounterAggregation::kMax},
      {13, 5, CounterAggregation::kMax},
      {21, 5, CounterAggregation::kMax},
      {251, 5, CounterAggregation::kMax},
      {252, 5, CounterAggregation::kMax},
      {500, 5, CounterAggregation::kMax},
      {502, 5, CounterAggregation::kMax},
      // level 10, mean
      {60, 10, CounterAggregation::kMean},
      {61, 10, CounterAggregation::kMean},
      {62, 10, CounterAggregation::kMean},
      {63, 10, CounterAggregation::kMean},
      {64, 10, CounterAggregation::kMean},
      {65, 10, CounterAggregation::kMean},
      {66, 10, CounterAggregation::kMean},
      {75, 10, CounterAggregation::kMean},
      {83, 10, CounterAggregation::kMean},
      {84, 10, CounterAggregation::kMean},
      {87, 10, CounterAggregation::kMean},
      {90, 10, CounterAggregation::kMean},
      {92, 10, CounterAggregation::kMean},
      {93, 10, CounterAggregation::kMean},
      {94, 10, CounterAggregation::kMean},
      {100, 10, CounterAggregation::kMean},
      {139, 10, CounterAggregation::kMean},
      {170, 10, CounterAggregation::kMean},
      {172, 10, CounterAggregation::kMean},
      {240, 10, CounterAggregation::kMean},
      {243, 10, CounterAggregation::kMean},
      {244, 10, CounterAggregation::kMean},
      {245, 10, CounterAggregation::kMean},
      {246, 10, CounterAggregation::kMean},
      {247, 10, CounterAggregation::kMean},
      {306, 10, CounterAggregation::kMean},
      {501, 10, CounterAggregation::kMean},
      {503, 10, CounterAggregation::kMean},
      {4550, 10, CounterAggregation::kMean},
      {4551, 10, CounterAggregation::kMean},
      {4552, 10, CounterAggregation::kMean},
      // level 10, last
      {5, 10, CounterAggregation::kLast},
      {6, 10, CounterAggregation::kLast},
      {7, 10, CounterAggregation::kLast},
      {9, 10, CounterAggregation::kLast},
      {97, 10, CounterAggregation::kLast},
      {102, 10, CounterAggregation::kLast},
      {146, 10, CounterAggregation::kLast},
      {189, 10, CounterAggregation::kLast},
      {190, 10, CounterAggregation::kLast},
      {191, 10, CounterAggregation::kLast},
      {198, 10, CounterAggregation::kLast},
      {526, 10, CounterAggregation::kLast},
      {537, 10, CounterAggregation::kLast},
      {4500, 10, CounterAggregation::kLast},
      {4501, 10, CounterAggregation::kLast},
      {4502, 10, CounterAggregation::kLast},
      // level 10, max
      {91, 10, CounterAggregation::kMax},
      {98, 10, CounterAggregation::kMax},
      {199, 10, CounterAggregation::kMax},
      // level 10, sum
      {505, 10, CounterAggregation::kSum},
      {4206, 10, CounterAggregation::kSum},
      // level 20, mean
      {76, 20, CounterAggregation::kMean},
      {77, 20, CounterAggregation::kMean},
      {88, 20, CounterAggregation::kMean},
      {89, 20, CounterAggregation::kMean},
      {101, 20, CounterAggregation::kMean},
      {122, 20, CounterAggregation::kMean},
      {125, 20, CounterAggregation::kMean},
      {135, 20, CounterAggregation::kMean},
      {136, 20, CounterAggregation::kMean},
      {200, 20, CounterAggregation::kMean},
      {201, 20, CounterAggregation::kMean},
      {203, 20, CounterAggregation::kMean},
      {204, 20, CounterAggregation::kMean},
      // level 20, last
      {85, 20, CounterAggregation::kLast},
      {86, 20, CounterAggregation::kLast},
      {95, 20, CounterAggregation::kLast},
      {96, 20, CounterAggregation::kLast},
      {99, 20, CounterAggregation::kLast},
      {109, 20, CounterAggregation::kLast},
      {137, 20, CounterAggregation::kLast},
      {138, 20, CounterAggregation::kLast},
      {318, 20, CounterAggregation::kLast},
      {319, 20, CounterAggregation::kLast},
      {321, 20, CounterAggregation::kLast},
      {322, 20, CounterAggregation::kLast},
      // level 30, mean
      {110, 30, CounterAggregation::kMean},
      {123, 30, CounterAggregation::kMean},
      {124, 30, CounterAggregation::kMean},
      {202, 30, CounterAggregation::kMean},
      {205, 30, CounterAggregation::kMean},
      {206, 30, CounterAggregation::kMean},
      // level 40, mean
      {111, 40, CounterAggregation::kMean},
      {112, 40, CounterAggregation::kMean},
  });
}

CounterInfoTable buildSecondaryCounters() {
  return EventIdTable::fromList({
      // level 0, last
      {25, 0, CounterAggregation::kLast},
      {36, 0, CounterAggregation::kLast},
      {37, 0, CounterAggregation::kLast},
      {7012, 0, CounterAggregation::kLast},
      {7013, 0, CounterAggregation::kLast},
      {7014, 0, CounterAggregation::kLast},
      // level 5, last
      {14, 5, CounterAggregation::kLast},
      {18, 5, CounterAggregation::kLast},
      {19, 5, CounterAggregation::kLast},
      {20, 5, CounterAggregation::kLast},
      {21, 5, CounterAggregation::kLast},
      {43, 5, CounterAggregation::kLast},
      {44, 5, CounterAggregation::kLast},
      {180, 5, CounterAggregation::kLast},
      {181, 5, CounterAggregation::kLast},
      {187, 5, CounterAggregation::kLast},
      {192, 5, CounterAggregation::kLast},
      {193, 5, CounterAggregation::kLast},
      {194, 5, CounterAggregation::kLast},
      {195, 5, CounterAggregation::kLast},
      {250, 5, CounterAggregation::kLast},
      {251, 5, CounterAggregation::kLast},
      {515, 5, CounterAggregation::kLast},
      {516, 5, CounterAggregation::kLast},
      {517, 5, CounterAggregation::kLast},
      {518, 5, CounterAggregation::kLast},
      {519, 5, CounterAggregation::kLast},
      {520, 5, CounterAggregation::kLast},
      {541, 5, CounterAggregation::kLast},
      {542, 5, CounterAggregation::kLast},
      {543, 5, CounterAggregation::kLast},
      {544, 5, CounterAggregation::kLast},
      {545, 5, CounterAggregation::kLast},
      {546, 5, CounterAggregation::kLast},
      {547, 5, CounterAggregation::kLast},
      {548, 5, CounterAggregation::kLast},
      {549, 5, CounterAggregation::kLast},
      {563, 5, CounterAggregation::kLast},
      // level 5, max
      {500, 5, CounterAggregation::kMax},
      {502, 5, CounterAggregation::kMax},
      // level 10, mean
      {501, 10, CounterAggregation::kMean},
      {503, 10, CounterAggregation::kMean},
      // level 10, last
      {4, 10, CounterAggregation::kLast},
      {5, 10, CounterAggregation::kLast},
      {6, 10, CounterAggregation::kLast},
      {7, 10, CounterAggregation::kLast},
      {26, 10, CounterAggregation::kLast},
      {27, 10, CounterAggregation::kLast},
      {33, 10, CounterAggregation::kLast},
      {45, 10, CounterAggregation::kLast},
      {49, 10, CounterAggregation::kLast},
      {60, 10, CounterAggregation::kLast},
      {61, 10, CounterAggregation::kLast},
      {62, 10, CounterAggregation::kLast},
      {119, 10, CounterAggregation::kLast},
      {120, 10, CounterAggregation::kLast},
      {134, 10, CounterAggregation::kLast},
      {144, 10, CounterAggregation::kLast},
      {146, 10, CounterAggregation::kLast},
      {160, 10, CounterAggregation::kLast},
      {161, 10, CounterAggregation::kLast},
      {166, 10, CounterAggregation::kLast},
      {167, 10, CounterAggregation::kLast},
      {171, 10, CounterAggregation::kLast},
      {196, 10, CounterAggregation::kLast},
      {197, 10, CounterAggregation::kLast},
      {7008, 10, CounterAggregation::kLast},
      {7009, 10, CounterAggregation::kLast},
      {7010, 10, CounterAggregation::kLast},
      {7011, 10, CounterAggregation::kLast},
      // level 20, last
      {1, 20, CounterAggregation::kLast},
      {2, 20, CounterAggregation::kLast},
      {3, 20, CounterAggregation::kLast},
      {9, 20, CounterAggregation::kLast},
      {10, 20, CounterAggregation::kLast},
      {16, 20, CounterAggregation::kLast},
      {22, 20, CounterAggregation::kLast},
      {23, 20, CounterAggregation::kLast},
      {30, 20, CounterAggregation::kLast},
      {31, 20, CounterAggregation::kLast},
      {32, 20, CounterAggregation::kLast},
      {34, 20, CounterAggregation::kLast},
      {35, 20, CounterAggregation::kLast},
      {40, 20, CounterAggregation::kLast},
      {41, 20, CounterAggregation::kLast},
      {46, 20, CounterAggregation::kLast},
      {47, 20, CounterAggregation::kLast},
      {48, 20, CounterAggregation::kLast},
      {63, 20, CounterAggregation::kLast},
      {64, 20, CounterAggregation::kLast},
      {65, 20, CounterAggregation::kLast},
      {66, 20, CounterAggregation::kLast},
      {73, 20, CounterAggregation::kLast},
      {79, 20, CounterAggregation::kLast},
      {126, 20, CounterAggregation::kLast},
      {127, 20, CounterAggregation::kLast},
      {128, 20, CounterAggregation::kLast},
      {129, 20, CounterAggregation::kLast},
      {130, 20, CounterAggregation::kLast},
      {131, 20, CounterAggregation::kLast},
      {132, 20, CounterAggregation::kLast},
      {133, 20, CounterAggregation::kLast},
      {149, 20, CounterAggregation::kLast},
      {173, 20, CounterAggregation::kLast},
      {179, 20, CounterAggregation::kLast},
      {3000, 20, CounterAggregation::kLast},
      // level 30, last
      {38, 30, CounterAggregation::kLast},
      {39, 30, CounterAggregation::kLast},
      {52, 30, CounterAggregation::kLast},
      {54, 30, CounterAggregation::kLast},
      {56, 30, CounterAggregation::kLast},
      {57, 30, CounterAggregation::kLast},
      {59, 30, CounterAggregation::kLast},
      {67, 30, CounterAggregation::kLast},
      {70, 30, CounterAggregation::kLast},
      {78, 30, CounterAggregation::kLast},
      {80, 30, CounterAggregation::kLast},
      {81, 30, CounterAggregation::kLast},
      {82, 30, CounterAggregation::kLast},
      {102, 30, CounterAggregation::kLast},
      {103, 30, CounterAggregation::kLast},
      {104, 30, CounterAggregation::kLast},
      {105, 30, CounterAggregation::kLast},
      {106, 30, CounterAggregation::kLast},
      {107, 30, CounterAggregation::kLast},
      {108, 30, CounterAggregation::kLast},
      {117, 30, CounterAggregation::kLast},
      {118, 30, CounterAggregation::kLast},
      {121, 30, CounterAggregation::kLast},
      {145, 30, CounterAggregation::kLast},
      // level 40, last
      {11, 40, CounterAggregation::kLast},
  });
}

}  // namespace

SupportedEventTable EventIdTable::fromList(std::initializer_list<EventIdRow> rows) {
  SupportedEventTable table;
  table.max_load_factor(1.0F);
  for (const EventIdRow& row : rows) table.emplace(row.id, row.policy);
  return table;
}

CounterInfoTable EventIdTable::fromList(std::initializer_list<CounterIdRow> rows) {
  CounterInfoTable table;
  table.max_load_factor(1.0F);
  for (const CounterIdRow& row : rows) {
    table.emplace(row.id, CounterInfo{row.report_level, static_cast<int32_t>(row.aggregation)});
  }
  return table;
}

const SupportedEventTable& supportedEventTable() {
  // Never destroyed: reporters on other threads may read it during exit.
  static const SupportedEventTable* const kTable = new SupportedEventTable(buildSupportedEvents());
  return *kTable;
}

const CounterInfoTable& primaryCounterTable() {
  static const CounterInfoTable* const kTable = new CounterInfoTable(buildPrimaryCounters());
  return *kTable;
}

const CounterInfoTable& secondaryCounterTable() {
  static const CounterInfoTable* const kTable = new CounterInfoTable(buildSecondaryCounters());
  return *kTable;
}

const CounterInfo* findCounterInfo(int32_t id) {
  for (const CounterInfoTable* table : {&primaryCounterTable(), &secondaryCounterTable()}) {
    auto it = table->find(id);
    if (it != table->end()) return &it->second;
  }
  return nullptr;
}

const std::set<int32_t>& shortIntervalCounterIds() {
  static const std::set<int32_t>* const kIds =
      new std::set<int32_t>({5,  6,   7,   8,   9,   12,  13,  15,  19,   20,   21,  22,
                             23, 147, 148, 187, 188, 251, 500, 502, 4500, 4501, 4502});
  return *kIds;
}

const std::set<int32_t>& dataStreamCounterIds() {
  static const std::set<int32_t>* const kIds =
      new std::set<int32_t>({200, 201, 202, 203, 204, 205, 206});
  return *kIds;
}

}  // namespace rtc
}  // namespace qovix
