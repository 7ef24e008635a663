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

}  // namespace

SupportedEventTable EventIdTable::fromList(std::initializer_list<EventIdRow> rows) {
  SupportedEventTable table;
  table.max_load_factor(1.0F);
  for (const EventIdRow& row : rows) table.emplace(row.id, row.policy);
  return table;
}

const SupportedEventTable& supportedEventTable() {
  // Never destroyed: reporters on other threads may read it during exit.
  static const SupportedEventTable* const kTable = new SupportedEventTable(buildSupportedEvents());
  return *kTable;
}

}  // namespace rtc
}  // namespace qovix
