#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_REPORT_EVENT_DESCRIPTION_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_REPORT_EVENT_DESCRIPTION_H_

// How the base context's report service sends one report event: the
// event's row of the supported-event table, its envelope and routing words.

namespace qovix {
namespace rtc {

struct ReportEventInfo;
struct ReportEventSend;

// False (with out->id set) for an id the supported-event table lacks; the
// event is then not converted. Otherwise the table's priority and retries,
// the packed envelope and the low halves of the event's gateway number and
// channel id as the packet's routing words.
bool describeReportEvent(const ReportEventInfo& event, ReportEventSend* out);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_REPORT_EVENT_DESCRIPTION_H_
