#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/report_field.h"

namespace qovix {
namespace rtc {

std::string packEnvelope(int32_t id, ReportEventType& event) {
  std::string output;
  event.pack(&output);
  return packEnvelope(id, output);
}

std::string packEnvelope(int32_t id, const std::string& packedMessage) {
  ReportEventType envelope(io__qovix__pb__message__message__descriptor);
  auto* message = envelope.message<Io__Qovix__Pb__Message__Message>();
  message->id = id;
  CopyStringToBinaryField(&message->msg, packedMessage);
  std::string output;
  envelope.pack(&output);
  return output;
}

}  // namespace rtc
}  // namespace qovix
