#include "sek_sdk/src/facilities/stats_events/reporter/report_event_info.h"

#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"

namespace qovix {
namespace rtc {

std::string packEnvelope(int32_t id, ReportEventType& event) {
  std::string output;
  event.pack(&output);
  return packEnvelope(id, output);
}

std::string packEnvelope(int32_t id, const std::string& packed_message) {
  // The envelope only lives for its pack, so it lies on the stack and its
  // msg points at the packed event instead of holding a copy of it.
  Io__Qovix__Pb__Message__Message envelope = IO__QOVIX__PB__MESSAGE__MESSAGE__INIT;
  envelope.id = id;
  if (!packed_message.empty()) {
    envelope.msg.len = packed_message.size();
    envelope.msg.data = reinterpret_cast<uint8_t*>(const_cast<char*>(packed_message.data()));
  }
  std::string output(io__qovix__pb__message__message__get_packed_size(&envelope), '\0');
  if (!output.empty()) {
    io__qovix__pb__message__message__pack(&envelope, reinterpret_cast<uint8_t*>(&output[0]));
  }
  return output;
}

}  // namespace rtc
}  // namespace qovix
