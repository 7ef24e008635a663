#include "sek_sdk/src/main/base_context/report_event_description.h"

#include "sek_sdk/src/facilities/pravik/report_service.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_id_tables.h"

namespace qovix {
namespace rtc {

bool describeReportEvent(const ReportEventInfo& event, ReportEventSend* out) {
  out->id = event.id;
  const SupportedEventTable& table = supportedEventTable();
  auto row = table.find(event.id);
  if (row == table.end()) return false;
  out->priority = row->second.priority;
  out->retries = row->second.retries;
  out->envelope = event.convert();
  out->words[0] = static_cast<uint32_t>(event.gatewayNumber);
  out->words[1] = static_cast<uint32_t>(event.cid);
  return true;
}

}  // namespace rtc
}  // namespace qovix
