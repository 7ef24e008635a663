#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_PROCESS_REPORT_SINKS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_PROCESS_REPORT_SINKS_H_

// The statistics collector and the report-event listeners of the SDK's
// process globals, for the parts that sit below them (the streaming kit's
// reporter): the globals install this view when they are made and remove it
// when they go; without it both answers are null.
//
//   setProcessReportSinks({[this] { return statsCollector(); },
//                          [this] { return reportEventListeners(); }});
//   if (auto listeners = processReportEventListeners()) listeners->notify(record);
//
// Any thread.

#include <functional>
#include <memory>

namespace qovix {
namespace rtc {

class ReportEventListeners;
class StatsCollector;

struct ProcessReportSinks {
  std::function<std::shared_ptr<StatsCollector>()> collector;
  std::function<std::shared_ptr<ReportEventListeners>()> listeners;
};

// Empty members (or an empty record) remove the view.
void setProcessReportSinks(ProcessReportSinks sinks);
std::shared_ptr<StatsCollector> processStatsCollector();
std::shared_ptr<ReportEventListeners> processReportEventListeners();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_PROCESS_REPORT_SINKS_H_
