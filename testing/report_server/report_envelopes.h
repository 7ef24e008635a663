#ifndef TESTING_REPORT_SERVER_REPORT_ENVELOPES_H_
#define TESTING_REPORT_SERVER_REPORT_ENVELOPES_H_

// What the report-server stand-in received, read as report events: each
// packet's payload as the report envelope (id, message) and the session id
// every event message carries as its field 1.
//
//   for (const ArrivedReportEvent& e : reportEventsIn(server.packets())) ...

#include <cstdint>
#include <string>
#include <vector>

#include "testing/report_server/report_server.h"

namespace qovix {
namespace testing {

struct ArrivedReportEvent {
  int32_t id = 0;
  // Field 1 of the event's message; "" when it has none.
  std::string sid;
  std::string envelope;
  std::string message;
};

// The first length-delimited field 1 of a protobuf message; "" when there
// is none or the bytes do not parse.
std::string protobufFieldOne(const std::string& bytes);

// Every packet that reads as an envelope, in arrival order.
std::vector<ArrivedReportEvent> reportEventsIn(const std::vector<ReceivedReport>& packets);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_REPORT_SERVER_REPORT_ENVELOPES_H_
