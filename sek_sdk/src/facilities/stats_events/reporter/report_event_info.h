#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_INFO_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_INFO_H_

// A report event record: the common header every event carries, and the
// conversion into the packed envelope the report service sends. Each event
// message has a record class derived from ReportEventInfo whose convert()
// fills the message from the table of its fields (report_field_table.h),
// or, for the nested messages, runs the same steps by hand:
//
//   ReportEventType event(io__qovix__pb__kemsdk__quit__descriptor);
//   auto* m = event.message<Io__Qovix__Pb__Kemsdk__Quit>();
//   fillCommonHeader(*this, event, m);
//   m->dnsparsedtime = dnsParsedTime;
//   return packEnvelope(id, event);
//
// A record is only read by convert(); conversions share nothing.

#include <cstdint>
#include <string>

#include "sek_sdk/src/facilities/stats_events/reporter/report_event_type.h"

namespace qovix {
namespace rtc {

struct ReportEventInfo {
  ReportEventInfo() = default;
  ReportEventInfo(const ReportEventInfo&) = default;
  ReportEventInfo& operator=(const ReportEventInfo&) = default;
  virtual ~ReportEventInfo() = default;

  // The packed envelope of this event; never fails.
  virtual std::string convert() const = 0;

  int32_t id = 0;  // event id, the envelope's id
  std::string sid;
  std::string cname;
  std::string ip;
  int64_t gatewayNumber = 0;  // routing only, never converted
  int64_t cid = 0;
  int64_t uid = 0;
  int64_t lts = 0;  // wall-clock ms
  int64_t elapse = 0;
  int64_t peer = 0;
  int64_t spaceId = 0;  // report rule space, never converted
};

// The common header rows, in their order: sid, ip, lts, elapse, cname, cid,
// uid. `success` and `peer` are left to the event's own rows. M is the
// generated structure of a message that begins with the common header.
template <typename M>
void fillCommonHeader(const ReportEventInfo& record, ReportEventType& event, M* message) {
  if (std::string* text = event.field("sid")) *text = record.sid;
  if (std::string* text = event.field("ip")) *text = record.ip;
  message->lts = record.lts;
  message->elapse = record.elapse;
  if (std::string* text = event.field("cname")) *text = record.cname;
  message->cid = record.cid;
  message->uid = record.uid;
}

// Packs `event` and wraps it in an io.qovix.pb.message.Message with `id`;
// returns the packed envelope. An all-default event leaves msg out, and an
// envelope with id 0 and no msg is the empty string.
std::string packEnvelope(int32_t id, ReportEventType& event);
// The same for an already packed message.
std::string packEnvelope(int32_t id, const std::string& packed_message);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_REPORT_EVENT_INFO_H_
