#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_RATING_REPORT_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_RATING_REPORT_H_

// The application's rating of a finished call, reported outside any call:
// a RatingReportEvent (envelope id 118) handed to the report-event
// listeners.
//
//   int result = reportRating(app_id, call_id, 5, "clear", listeners.get());

#include <cstdint>
#include <string>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

namespace qovix {
namespace rtc {

class ReportEventListeners;

struct RatingReportEvent : ReportEventInfo {
  static constexpr int32_t kEventId = 118;

  // io.qovix.pb.kemsdk.Rating: the common header, then vk, rating and
  // description.
  std::string convert() const override;

  std::string vk;  // the application id
  int32_t rating = 0;
  std::string description;
};

// -101 when `app_id` is empty, -2 when `call_id` is empty (nothing is
// reported then); otherwise the record (sid = the call id, vk = the
// application id) goes to `listeners` (none: dropped) and the answer is 0.
// Runs where the listeners live (the major worker).
int reportRating(const std::string& app_id, const std::string& call_id, int32_t rating,
                 const std::string& description, ReportEventListeners* listeners);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_RATING_REPORT_H_
