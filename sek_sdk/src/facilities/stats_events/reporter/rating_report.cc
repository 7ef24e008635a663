#include "sek_sdk/src/facilities/stats_events/reporter/rating_report.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_listeners.h"
#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"
#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

std::string RatingReportEvent::convert() const {
  ReportEventType event(io__qovix__pb__kemsdk__rating__descriptor);
  auto* m = event.message<Io__Qovix__Pb__Kemsdk__Rating>();
  fillCommonHeader(*this, event, m);
  if (std::string* text = event.field("vk")) *text = vk;
  m->rating = rating;
  if (std::string* text = event.field("description")) *text = description;
  return packEnvelope(id, event);
}

int reportRating(const std::string& app_id, const std::string& call_id, int32_t rating,
                 const std::string& description, ReportEventListeners* listeners) {
  if (app_id.empty()) return errorResult(kErrInvalidAppId);
  if (call_id.empty()) return errorResult(kErrInvalidArgument);
  RatingReportEvent record;
  record.id = RatingReportEvent::kEventId;
  record.sid = call_id;
  record.vk = app_id;
  record.rating = rating;
  record.description = description;
  if (listeners != nullptr) listeners->notify(record);
  return 0;
}

}  // namespace rtc
}  // namespace qovix
