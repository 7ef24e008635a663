#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_REPORT_EVENT_HEADER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_REPORT_EVENT_HEADER_H_

// The fields every call report event starts with, taken from the call
// context at the moment of the event.
//
//   ReportEventHeader header = makeReportEventHeader(context);
//
// Thread: the major worker.

#include <cstdint>
#include <string>

namespace qovix {
namespace rtc {

class CallContext;

struct ReportEventHeader {
  const CallContext* context = nullptr;  // not owned
  int32_t reserved = 0;
  std::string sessionId;
  uint32_t gatewayValue = 0;
  uint32_t channelId = 0;
  int64_t tickMs = 0;
  // Channel profile 0 or 2.
  bool communication = false;
  // Profile 1 or 5 with the broadcaster role, and with the audience role.
  bool liveBroadcaster = false;
  bool liveAudience = false;
  bool switchedToBroadcaster = false;
  // The network is 2G.
  bool mobile2G = false;
};

ReportEventHeader makeReportEventHeader(const CallContext& context);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_REPORT_EVENT_HEADER_H_
